#pragma once
// Runs the real corvel binary in console mode with lines on standard input, HOME pointing at a
// temporary folder and no display (so no window can open), and gives its output with ANSI
// sequences, time stamps and prompts removed.
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace corvel::testing {

struct CorvelRun {
  int exit_code;
  std::string out;  // cleaned standard output
  std::string err;
  std::vector<std::string> lines() const;  // cleaned lines, each trimmed of surrounding blanks
};

class CorvelHarness {
public:
  // Runs `corvel -c -Z <extra args>` with `input` on standard input.
  CorvelRun run(const std::string& input, const std::vector<std::string>& extra_args = {});
  // Starts `corvel -c -Z <extra args>` for a conversation: write lines, wait for output, finish.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extra_args = {});
  // The cleaned result of a finished conversation.
  static CorvelRun result_of(const ProcessResult& r);
  // Runs corvel with exactly these arguments.
  CorvelRun run_args(const std::vector<std::string>& args, const std::string& input = {});
  const std::string& home() const { return m_home.path(); }
  std::string profile_path() const { return m_home.path() + "/.config/Corvel/Corvel.cfg"; }

private:
  TempDir m_home;
};

std::string clean_output(const std::string& raw);
bool contains_line(const CorvelRun& run, const std::string& line);

}  // namespace corvel::testing
