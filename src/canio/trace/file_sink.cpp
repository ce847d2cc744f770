/*
 * FileSink over a POSIX descriptor. append copies text into the block through reserve/commit;
 * make_room and flush push the block out with write(); write_at patches earlier bytes with
 * pwrite(); close flushes and then releases the descriptor. m_flushed counts only bytes the file
 * accepted, so size() stays right after a partial write.
 */
#include "canio/trace/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "canio/trace/errors.h"

namespace corvel::canio {

FileSink::FileSink(std::string path) : m_path(std::move(path)) {
  // Mode 0666 is narrowed by the umask. O_CLOEXEC keeps the descriptor out of programs started
  // through exec.
  m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) throw CanTraceError(trace_errors::cannot_create(m_path, errno));
  // The block is allocated only after the open succeeded; a failed open throws before any
  // allocation.
  m_block = std::make_unique<char[]>(block_size);
}

FileSink::~FileSink() {
  if (m_fd >= 0) ::close(m_fd);
}

void FileSink::append(std::string_view text) {
  while (!text.empty()) {
    // Slices keep to reserve's limit, so 100 KiB of text goes out as 64 KiB and then 36 KiB.
    std::size_t n = std::min(text.size(), max_reserve);
    char* p = reserve(n);
    std::memcpy(p, text.data(), n);
    commit(p + n);
    text.remove_prefix(n);
  }
}

void FileSink::append(std::span<const uint8_t> bytes) {
  append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void FileSink::make_room(std::size_t n) {
  flush();
  // flush either emptied the block or threw; a partial write leaves the rest at the front.
  if (block_size - m_used < n) throw CanTraceError(trace_errors::cannot_write(m_path, ENOSPC));
}

void FileSink::flush() {
  if (m_fd < 0) return;
  std::size_t done = 0;
  int error = 0;
  while (done < m_used) {
    ssize_t n = ::write(m_fd, m_block.get() + done, m_used - done);
    if (n < 0) {
      // An interrupted write is retried with the same range.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A write that accepts nothing counts as EIO, so the loop cannot spin forever.
    if (n == 0) {
      error = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  m_flushed += done;
  // If m_used is 1000 and done is 600, the 400 unwritten bytes move to the front and m_used
  // becomes 400. The error is then thrown, and a later flush retries those bytes.
  if (done > 0 && done < m_used) std::memmove(m_block.get(), m_block.get() + done, m_used - done);
  m_used -= done;
  if (error) throw CanTraceError(trace_errors::cannot_write(m_path, error));
}

void FileSink::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero return is reported as EIO. A negative one is reported with its errno, except EINTR,
    // which is retried.
    if (n <= 0) throw CanTraceError(trace_errors::cannot_write(m_path, n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
}

// m_fd is -1 afterwards on every path, so a second close and the destructor do nothing. An EINTR
// from ::close is not reported.
void FileSink::close() {
  if (m_fd < 0) return;
  int error = 0;
  try {
    flush();
  } catch (...) {
    ::close(m_fd);
    m_fd = -1;
    throw;
  }
  if (::close(m_fd) != 0) error = errno;
  m_fd = -1;
  if (error && error != EINTR) throw CanTraceError(trace_errors::cannot_write(m_path, error));
}

}  // namespace corvel::canio
