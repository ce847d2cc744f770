// The README's five-minute tour, run as written: every `>>` line of its section is typed into the
// real program started as `make run` starts it, from a folder that sees the source tree's data/
// as the top of the tree does. After a line whose outcome the tour promises, the test waits for
// that outcome; at the end no line may have been refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/corvel_harness.h"

using namespace corvel::testing;
using namespace std::chrono_literals;

namespace {

const char* tour_heading = "## Five-minute tour on the demo bench";

// The `>> ` lines of the tour's section, in order.
std::vector<std::string> tour_commands() {
  std::ifstream readme(std::string(CORVEL_SOURCE_DIR) + "/README.md");
  std::vector<std::string> commands;
  bool in_tour = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) in_tour = line == tour_heading;
    if (in_tour && line.rfind(">> ", 0) == 0) commands.push_back(line.substr(3));
  }
  return commands;
}

// What the tour says a line leads to. Lines marked `repeat` are typed again until it shows (live
// values need the module's next status message).
struct Outcome {
  std::string text;
  bool repeat = false;
  std::chrono::seconds limit = 20s;
};

// Outcomes by command; a command may be typed more than once, each time with its own outcome.
const std::multimap<std::string, Outcome> outcomes = {
    {"can monitor on --dbc data/hbridge/58207.dbc", {"R  QNSTAT: StatLed="}},
    {"can monitor off", {"Monitor off"}},
    {"device signals", {"QNSTAT.StatLed green", true}},
    {"device signals", {"HBSTAT1.Hbridge2OperStatus Forward", true}},
    {"j1939 memaccess read 208 129 2", {"500 f401"}},
    {"ravuzo program 128 data/bench/demo-app-2.1.0.hex",
     {"128 Updated to version 2.1.0+7", false, 90s}},
    {"bench", {"bootloader      128  vcan0     application"}},
    {"hbridge control on", {"H-bridge control on: HBCTRL1"}},
    {"hbridge port 2 Forward 60", {"Port 2: Forward 60.0 %"}},
    {"hbridge control off", {"H-bridge control off"}},
};

}  // namespace

TEST(BenchTour, TheReadmeTourRunsAsWritten) {
  const auto commands = tour_commands();
  ASSERT_GE(commands.size(), 12u) << "the tour's section in README.md";

  TempDir top;  // stands for the top of the source tree: data/ and the files the tour writes
  std::filesystem::create_directory_symlink(std::string(CORVEL_SOURCE_DIR) + "/data",
                                            top.path() + "/data");
  CorvelHarness h;
  ChildProcess corvel({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" -c -Z -e \"bench demo\"", "sh",
                       top.path(), bin_path("corvel")},
                      {{"HOME", h.home()}});
  ASSERT_TRUE(corvel.wait_for_output("started and selected", 20s));

  std::map<std::string, int> typed;
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    corvel.write(command + "\n");
    if (command.rfind("can trace start", 0) == 0)
      corvel.write("wait 1\n");  // the user looks around
    auto [first, last] = outcomes.equal_range(command);
    const int seen = typed[command]++;
    if (std::distance(first, last) <= seen) continue;
    const Outcome& outcome = std::next(first, seen)->second;
    bool shown = corvel.wait_for_output(outcome.text, outcome.repeat ? 1s : outcome.limit);
    for (int i = 0; !shown && outcome.repeat && i < 20; ++i) {
      corvel.write(command + "\n");
      shown = corvel.wait_for_output(outcome.text, 1s);
    }
    ASSERT_TRUE(shown) << "waiting for \"" << outcome.text << "\"";
  }
  corvel.write("quit\n");
  const auto run = CorvelHarness::result_of(corvel.finish());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* refused :
       {"Syntax error", "is not a registered command", "failed", "Timeout", "No CAN bus"})
    EXPECT_EQ(run.out.find(refused), std::string::npos) << refused << " in\n" << run.out;

  // The trace the tour recorded holds the module's status messages.
  const auto read =
      run_process({"/usr/bin/python3", "-c",
                   "import can, sys\n"
                   "print(sorted({hex(m.arbitration_id) for m in can.LogReader(sys.argv[1])}))",
                   top.path() + "/bench.log"},
                  "");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("0x18ff10d0"), std::string::npos) << read.out;
}
