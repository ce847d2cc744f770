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

// A child process talked to line by line: write to its standard input, wait for a text on its
// standard output (a handshake instead of a sleep), then finish it.
class ChildProcess {
public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~ChildProcess();  // kills a child that was not finished
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return m_pid; }
  void write(const std::string& text);
  // Whether standard output (ANSI sequences removed) came to hold `text` within the time.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
  // Closes standard input and collects everything until the child ends (killed after the time).
  ProcessResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
  bool pump(std::chrono::milliseconds wait);
  int m_pid = -1;
  int m_in = -1, m_out = -1, m_err = -1;
  ProcessResult m_result;
};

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
