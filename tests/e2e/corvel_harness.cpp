/*
 * Builds corvel command lines for the tests, runs the binary with HOME set to the harness's own
 * temporary folder, and turns raw standard output into text the tests can compare. Both run paths
 * and result_of pass standard output through clean_output, so time stamps, ANSI sequences and
 * leading prompts never reach an assertion. lines() then trims blanks, and contains_line matches
 * whole trimmed lines only.
 */
#include "e2e/corvel_harness.h"

#include <regex>
#include <sstream>

namespace corvel::testing {

std::string clean_output(const std::string& raw) {
  // Matches a time stamp such as "[12:34:56.123456]" with exactly six fraction digits, plus at
  // most one following space, so "[12:34:56.123456] hi" becomes "hi".
  static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d{6}\] ?)");
  std::string text = std::regex_replace(strip_ansi(raw), stamp, "");
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (line.starts_with(">>")) line.erase(0, 2);
    out += line + "\n";
  }
  return out;
}

std::vector<std::string> CorvelRun::lines() const {
  std::vector<std::string> result;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t");
    size_t e = line.find_last_not_of(" \t");
    // An all-blank line is kept as an empty string rather than dropped, so line positions still
    // follow the output.
    result.push_back(b == std::string::npos ? std::string() : line.substr(b, e - b + 1));
  }
  return result;
}

bool contains_line(const CorvelRun& run, const std::string& line) {
  for (const auto& l : run.lines())
    if (l == line) return true;
  return false;
}

CorvelRun CorvelHarness::run(const std::string& input, const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {"-c", "-Z"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return run_args(args, input);
}

std::unique_ptr<ChildProcess> CorvelHarness::start(const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {bin_path("corvel"), "-c", "-Z"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{{"HOME", m_home.path()}});
}

CorvelRun CorvelHarness::result_of(const ProcessResult& r) {
  // A run that hit its time limit reports -1, which no finished run can be mistaken for in the
  // tests' exit-code checks.
  return {r.timed_out ? -1 : r.exit_code, clean_output(r.out), r.err};
}

CorvelRun CorvelHarness::run_args(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {bin_path("corvel")};
  argv.insert(argv.end(), args.begin(), args.end());
  // Emptying DISPLAY and WAYLAND_DISPLAY keeps any window from opening. The 30-second limit turns
  // a run that never ends into exit code -1 instead of a hung test.
  auto r = run_process(argv, input, {{"HOME", m_home.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, std::chrono::seconds(30));
  return {r.timed_out ? -1 : r.exit_code, clean_output(r.out), r.err};
}

}  // namespace corvel::testing
