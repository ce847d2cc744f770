#include "hbridge/data_paths.h"

#include <system_error>

namespace corvel::hbridge {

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

std::filesystem::path hbridge_data_file(std::string_view name) { return data_directory() / "hbridge" / name; }

}  // namespace corvel::hbridge
