#include "engine/file_replace.h"

#include <chrono>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace corvel {

namespace fs = std::filesystem;

namespace {

// A leftover younger than this may belong to a writer between creating and locking it.
constexpr std::chrono::seconds stale_age{5};

std::error_code last_error() { return {errno, std::generic_category()}; }

// The file that is really replaced: a symbolic link keeps pointing at what it named.
fs::path resolved_target(const fs::path& file) {
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    fs::path resolved = fs::canonical(file, ec);
    if (!ec) return resolved;
  }
  return file;
}

fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// "." + name + "." + six characters of mkstemp's alphabet.
bool is_temporary_of(const std::string& candidate, const std::string& name) {
  const std::string prefix = "." + name + ".";
  if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < candidate.size(); ++i) {
    const char c = candidate[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

#ifndef _WIN32
bool write_all(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Whether the leftover at `path` is unlocked and old enough to be a dead writer's.
bool stale(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool dead = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (dead) {
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    dead = age >= stale_age;
  }
  ::close(fd);  // releases the lock taken to test it
  return dead;
}
#endif

}  // namespace

int remove_stale_temporaries(const fs::path& file) {
#ifndef _WIN32
  const fs::path target = resolved_target(file);
  const std::string name = target.filename().string();
  std::error_code ec;
  int removed = 0;
  for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (is_temporary_of(path.filename().string(), name) && stale(path) && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
#else
  (void)file;
  (void)is_temporary_of;
  return 0;  // the temporary file has one fixed name there: it never piles up
#endif
}

std::error_code replace_file(const fs::path& file, const std::string& data) {
  const fs::path target = resolved_target(file);
  const fs::path folder = folder_of(target);
#ifndef _WIN32
  remove_stale_temporaries(target);
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  ::flock(fd, LOCK_EX);  // tells remove_stale_temporaries of other writers that this one lives
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
  // Renamed while still open and locked, so no other writer ever finds it unlocked under its
  // temporary name; the data is on disk (fsync) before the name changes.
  std::error_code error;
  if (!write_all(fd, data) || ::fsync(fd) != 0) error = last_error();
  if (!error && ::rename(pattern.c_str(), target.c_str()) != 0) error = last_error();
  if (error) ::unlink(pattern.c_str());
  ::close(fd);
  if (error) return error;
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
#else
  std::error_code ec;
  fs::path temp = folder / ("." + target.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return std::make_error_code(std::errc::io_error);
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  }
  return {};
#endif
}

}  // namespace corvel
