#pragma once
// Runs a program as a child process with the given standard input, environment additions and a
// time limit, and collects its exit status and both output streams. Used by the end-to-end tests
// that drive the real `corvel` binary.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace corvel::testing {

struct ProcessResult {
  int exit_code = -1;     // exit status, or 128 + signal number when killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Path of a program built into <build>/bin.
std::string bin_path(const std::string& name);

// Removes ANSI escape sequences.
std::string strip_ansi(const std::string& text);

// A fresh, empty directory under the system's temporary folder, removed by the destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

}  // namespace corvel::testing
