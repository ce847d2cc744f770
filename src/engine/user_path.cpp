/*
 * Finds two folders: the per-user configuration folder of an application and the data folder
 * shipped with the program. get_user_path picks a base by system and appends the name. That base
 * is LOCALAPPDATA on Windows and a home subfolder elsewhere; home_folder tries HOME first, then
 * USERPROFILE on Windows or the password database elsewhere. data_directory climbs from the
 * executable's folder.
 */
#include "engine/user_path.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace corvel {

namespace {

bool names_windows(std::string_view system) {
  // An empty name answers for the build's own platform, decided at compile time.
  if (system.empty()) {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
  }
  std::string s(system);
  // ASCII-only lowercasing, so "WIN32" and "Windows" both match, while a name such as "Linux" does
  // not.
  for (char& c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return s == "windows" || s == "win32";
}

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and one set to an empty string both give an empty path.
  return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path home_folder() {
  auto home = env_path("HOME");
  if (!home.empty()) return home;
#ifdef _WIN32
  return env_path("USERPROFILE");
#else
  // No HOME (a service account, a stripped environment): ask the password database.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it gives no limit, and a fixed 16384-byte buffer is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return {};
#endif
}

}  // namespace

std::filesystem::path get_user_path(const std::string& name, bool create, std::string_view system) {
  std::filesystem::path base;
  if (names_windows(system)) {
    base = env_path("LOCALAPPDATA");
    // With neither LOCALAPPDATA nor a home folder found, this is the relative path AppData/Local.
    if (base.empty()) base = home_folder() / "AppData" / "Local";
  } else {
    base = home_folder() / ".config";
  }
  std::filesystem::path folder = base / name;
  if (create) {
    std::error_code ec;
    // A failure is kept in ec and ignored, so the same path is returned either way.
    std::filesystem::create_directories(folder, ec);
  }
  return folder;
}

namespace {

std::filesystem::path executable_path() {
  std::error_code ec;
  // Linux; elsewhere the working folder stands in until a port adds its own query.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path() / "corvel";
  return exe;
}

}  // namespace

std::filesystem::path data_directory() {
  return (executable_path().parent_path() / ".." / "share" / "corvel").lexically_normal();
}

}  // namespace corvel
