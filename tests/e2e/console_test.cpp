// End-to-end tests of the command language and the built-in commands, driving the real binary.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "e2e/corvel_harness.h"

using namespace corvel::testing;

namespace {

// Returns the index of the first line equal to `line` at or after `from`, or npos. Lines are
// compared whole after the trimming lines() does. npos is larger than any found index, which is
// why tests first assert that a line was found before comparing positions.
size_t index_of(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return std::string::npos;
}

}  // namespace

// Checks that the echo output comes before the help listing, that the base group is the first "---
// " heading printed, and that the timer's three runs appear in order after the listing.
TEST(Console, EchoHelpAndTimerRunInOrder) {
  CorvelHarness h;
  // `wait 1` keeps the program running long enough for three runs 0.1 s apart before quit.
  auto r = h.run("echo a, b\nhelp\ntimer 3 0.1 echo {index}/{remaining}\nwait 1\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = r.lines();
  size_t ab = index_of(lines, "a, b");
  size_t base = index_of(lines, "--- Base Commands ---");
  ASSERT_NE(ab, std::string::npos) << r.out;
  ASSERT_NE(base, std::string::npos) << r.out;
  EXPECT_LT(ab, base);
  EXPECT_EQ(r.out.find("--- "), r.out.find("--- Base Commands ---")) << "Base commands come first";
  // Searching from `base` counts only timer lines printed after the help listing.
  // {index}/{remaining} gives "1/2" for the first of three runs and "3/0" for the last.
  size_t one = index_of(lines, "1/2", base), two = index_of(lines, "2/1", base), three = index_of(lines, "3/0", base);
  ASSERT_NE(three, std::string::npos) << r.out;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

// With nothing on standard input, the program still goes through start-up and shutdown. The
// profile file existing afterwards shows that the save stage ran.
TEST(Console, EmptyInputRunsEveryStageAndWritesTheProfile) {
  CorvelHarness h;
  auto r = h.run("");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(h.profile_path()));
}

// `-V` prints the version and exits 0 without creating the config folder under HOME. An unknown
// option exits with status 2, prints usage naming the option on standard error, and also creates
// nothing.
TEST(Console, VersionCreatesNothingAndBadOptionsExitWithStatus2) {
  CorvelHarness h;
  auto v = h.run_args({"-V"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "Corvel version 0.3.0 git\n");
  EXPECT_FALSE(std::filesystem::exists(h.home() + "/.config/Corvel"));
  auto bad = h.run_args({"--nonsense"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("usage: corvel"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("--nonsense"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(h.home() + "/.config/Corvel"));
}

// Each row: the input lines and a line the output must hold.
struct ParserCase {
  const char* name;
  // Fed to standard input as is.
  const char* input;
  // Must equal one whole trimmed output line, not just a substring of one.
  const char* expected;
};

// Adds nothing of its own; it only lets TEST_P take a ParserCase as its parameter.
class ConsoleMessages : public ::testing::TestWithParam<ParserCase> {};

// Each row gets its own harness, so no setting or batch entry carries over from another row.
TEST_P(ConsoleMessages, PrintTheExpectedLine) {
  CorvelHarness h;
  auto r = h.run(GetParam().input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains_line(r, GetParam().expected)) << "output was:\n" << r.out;
}

// The expected texts are the program's messages exactly as printed. In the undecodable_bytes row,
// a lone 0xFF byte and a 0xC3 byte followed by '(' are not valid UTF-8 and must vanish, while the
// valid three-byte sequence at the end stays.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleMessages,
    ::testing::Values(
        ParserCase{"unknown_word", "nosuch 1 2\n", "nosuch is not a registered command in this context: Base"},
        ParserCase{"unknown_after_channel", "channel nosuch\n", "nosuch is not a registered command in this context: channel"},
        ParserCase{"required_argument", "wait\n", "Syntax error wait: Required arguments not provdied"},
        ParserCase{"conversion", "service x activate 010\n", "Syntax error activate: '010' cannot be converted to int: invalid literal for int() with base 0: '010'"},
        ParserCase{"batch_bounds_low", "batch remove 0\n", "Syntax error remove: Index out of bounds (1-0)"},
        ParserCase{"batch_bounds_high", "batch add echo a\nbatch remove 2\n", "Syntax error remove: Index out of bounds (1-1)"},
        ParserCase{"chain_to_unknown", "channel list echo x\n", "echo is not a registered command in this context: channel"},
        ParserCase{"echo_keeps_rest", "echo hi set x 1\n", "hi set x 1"},
        ParserCase{"timer_list_empty", "timer\n", "Timers:"},
        ParserCase{"timer_cancel_all", "timer* -o\n", "All timers canceled"},
        ParserCase{"timer_cancel_missing", "timerfoo off\n", "Timer timerfoo does not exist"},
        ParserCase{"timer_no_command", "timer 2 0.5\n", "Syntax error: timer<name> <times> <interval> <command>"},
        ParserCase{"timer_bad_times", "timer x 0.5 echo\n", "Syntax error timer: run the command the given number of times with the specified interval"},
        ParserCase{"channel_open_console", "channel open 1\n", "Can't watch console channel in console"},
        ParserCase{"channel_open", "channel open lookup\n", "Watching channel: lookup"},
        ParserCase{"channel_close_unopened", "channel close lookup\n", "Channel lookup not opened"},
        ParserCase{"channel_name_missing", "channel open\n", "Syntax error open: Channel name not specified"},
        ParserCase{"service_start_unknown", "service device start nothing\n", "Syntax error start: Unknown provider provider/device/nothing"},
        ParserCase{"service_index", "service x activate 3\n", "Service index does not exist"},
        ParserCase{"version", "version\n", "App: Corvel 0.3.0"},
        ParserCase{"extended_help", "help ti\n", "(None) -> timer.* -> (None)"},
        ParserCase{"repeated_option_keeps_last", "help -i channel -i batch\n", "--- batch Commands ---"},
        ParserCase{"no_extended_help", "help zzz\n", "No extended help for: zzz"},
        ParserCase{"setting_export_missing", "setting_export\n", "You must specify a target directy for exporting settings"},
        ParserCase{"setting_import_missing", "setting_import /no/such/file\n", "The file does not exist"},
        ParserCase{"undecodable_bytes_dropped", "echo a\xff\xc3(b\xe2\x82\xac\n", "a(b\xe2\x82\xac"},
        ParserCase{"setting_import_folder", "setting_import /\n", "Could not import settings from /"}),
    [](const auto& info) { return std::string(info.param.name); });

// `set` values are saved to the profile when the program quits and read at the next start. `-X`
// starts from defaults, which shows as print_shutdown being False even though the file says True.
TEST(Console, SettingSurvivesRestartAndSkipSettingsIgnoresTheFile) {
  CorvelHarness h;
  ASSERT_EQ(h.run("set print_shutdown True\nquit\n").exit_code, 0);
  auto again = h.run("set\n");
  EXPECT_TRUE(contains_line(again, "\"print_shutdown\" := True")) << again.out;
  auto skipped = h.run("set\n", {"-X"});
  EXPECT_TRUE(contains_line(skipped, "\"print_shutdown\" := False")) << skipped.out;
}

// `-s` pairs apply left to right. "bad" has no '=' and stops processing, so the exact line
// `"batch" :=` with nothing after it shows that batch=x was never applied.
TEST(Console, SetOptionsApplyInOrderAndStopAtTheFirstBadPair) {
  CorvelHarness h;
  auto r = h.run("set\n", {"-s", "print_shutdown=True", "-s", "bad", "-s", "batch=x"});
  EXPECT_TRUE(contains_line(r, "\"print_shutdown\" := True")) << r.out;
  EXPECT_TRUE(contains_line(r, "\"batch\" :=")) << r.out;
}

// `-e` commands run in the order given before standard input is read. Each one is also echoed as
// typed, so "echo first" appears as a line of its own.
TEST(Console, ExecuteOptionsRunInOrderBeforeTheLoop) {
  CorvelHarness h;
  auto r = h.run("", {"-e", "echo first", "-e", "echo second"});
  auto lines = r.lines();
  size_t a = index_of(lines, "first"), b = index_of(lines, "second");
  ASSERT_NE(a, std::string::npos) << r.out;
  ASSERT_NE(b, std::string::npos) << r.out;
  EXPECT_LT(a, b);
  EXPECT_NE(index_of(lines, "echo first"), std::string::npos) << "command-line commands are echoed";
}

// A stored batch entry, a `-e` command, its echo and a typed line must each appear exactly once. A
// count of two would mean something ran or printed twice during start-up.
TEST(Console, LinesOfTheStartUpAppearOnce) {
  CorvelHarness h;
  ASSERT_EQ(h.run("batch add echo from-batch\n").exit_code, 0);
  auto r = h.run("echo typed\nquit\n", {"-e", "echo from-option"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = r.lines();
  for (const char* line : {"from-batch", "echo from-option", "from-option", "typed"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << " in:\n" << r.out;
}

// `batch add` persists the entry, so the next start runs it and lists it as entry 1. `batch
// disable 1` keeps it from running at the third start.
TEST(Console, StoredBatchRunsAtTheNextStartUnlessDisabled) {
  CorvelHarness h;
  ASSERT_EQ(h.run("batch add echo from-batch\n").exit_code, 0);
  auto second = h.run("batch\n");
  EXPECT_TRUE(contains_line(second, "from-batch")) << second.out;
  EXPECT_TRUE(contains_line(second, "1 - cmd: echo from-batch")) << second.out;
  ASSERT_EQ(h.run("batch disable 1\n").exit_code, 0);
  auto third = h.run("");
  EXPECT_FALSE(contains_line(third, "from-batch")) << third.out;
}

// With the shutdown channel printed, quit must report stopping the Scheduler thread after
// "Shutting down" and save the root context's state. "No threads required stopping" would mean the
// scheduler was not running.
TEST(Console, ShutdownReportNamesTheSchedulerThread) {
  CorvelHarness h;
  auto r = h.run("channel print shutdown\nquit\n");
  auto lines = r.lines();
  size_t down = index_of(lines, "Shutting down");
  ASSERT_NE(down, std::string::npos) << r.out;
  size_t ask = index_of(lines, "Asking thread to stop", down);
  EXPECT_NE(ask, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Finishing thread Scheduler"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Thread Scheduler finished."), std::string::npos) << r.out;
  EXPECT_EQ(index_of(lines, "No threads required stopping"), std::string::npos);
  EXPECT_NE(index_of(lines, "Saving context state 'Context('/')'"), std::string::npos) << r.out;
}

// A `-b` file runs after the `-e` commands. A `-b` file that does not exist makes the program exit
// with status 2.
TEST(Console, BatchFileRunsAfterExecuteOptions) {
  CorvelHarness h;
  std::string file = h.home() + "/batch.txt";
  std::ofstream(file) << "echo from-file\n";
  auto r = h.run("", {"-e", "echo from-e", "-b", file});
  auto lines = r.lines();
  EXPECT_LT(index_of(lines, "from-e"), index_of(lines, "from-file")) << r.out;
  auto missing = h.run_args({"-c", "-b", h.home() + "/none.txt"});
  EXPECT_EQ(missing.exit_code, 2);
}

// Nothing comes on standard input, so the only quit is the one the timer runs 0.2 s in. If the
// program never ends, run_args' time limit reports -1 and the test fails.
TEST(Console, TimerFromTheCommandLineQuitsAHeadlessRun) {
  CorvelHarness h;
  auto r = h.run_args({"-z", "-Z", "-e", "timer 1 0.2 quit"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Going through run_args without `-Z` makes gui a registered command that reports why no GUI is
// possible. The harness's run adds `-Z`, and then gui is not registered at all.
TEST(Console, GuiCommandReportsTheMissingToolkitUnlessSuppressed) {
  CorvelHarness h;
  auto r = h.run_args({"-c", "-z"}, "gui\n");
  // "not installed" in a build without the toolkit, "not available (no display)" in one with it.
  bool said = false;
  // Matching only the start and end of the line accepts both wordings of the message.
  for (const auto& line : r.lines())
    said |= line.starts_with("The GUI toolkit (wxWidgets) is not") && line.ends_with("no GUI is possible");
  EXPECT_TRUE(said) << r.out;
  auto suppressed = h.run("gui\n");
  EXPECT_TRUE(contains_line(suppressed, "gui is not a registered command in this context: Base")) << suppressed.out;
}

// `-f` writes a profiler report that must list the commands run, echo among them, and the unnamed
// timer's job as timer1.
TEST(Console, ProfilerWritesItsReport) {
  CorvelHarness h;
  std::string report = h.home() + "/profile.txt";
  auto r = h.run("echo profiled\ntimer 2 0.05 echo tick\nwait 0.4\n", {"-f", report});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Commands"), std::string::npos) << text;
  EXPECT_NE(text.find("echo"), std::string::npos) << text;
  EXPECT_NE(text.find("timer1"), std::string::npos) << "the timer job ran and was counted:\n" << text;
}

// On a fresh HOME, each listing command still prints its heading, and the context listing shows
// the root "/".
TEST(Console, ModuleAndServiceListingsOnAFreshEngine) {
  CorvelHarness h;
  auto r = h.run("module\nservice\ncontext\nplugin\nschedule\n");
  EXPECT_TRUE(contains_line(r, "Modules registered:")) << r.out;
  EXPECT_TRUE(contains_line(r, "Service providers")) << r.out;
  EXPECT_TRUE(contains_line(r, "/")) << r.out;
  EXPECT_TRUE(contains_line(r, "Engine plugins:")) << r.out;
  EXPECT_TRUE(contains_line(r, "Scheduled processes:")) << r.out;
}

// `16u << 20` is 16,777,216 bytes, over the 1,048,576-byte limit. The whole line is dropped, and
// finding no "xxxx" shows none of it was echoed. Failure messages print only the first 2000
// characters of the output.
TEST(Console, AnOverlongLineOnStandardInputIsRefusedAndTheNextRuns) {
  CorvelHarness h;
  auto r = h.run("echo " + std::string(16u << 20, 'x') + "\necho after\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains_line(r, "Console line not run: longer than 1048576 bytes")) << r.out.substr(0, 2000);
  EXPECT_TRUE(contains_line(r, "after")) << r.out.substr(0, 2000);
  EXPECT_EQ(r.out.find("xxxx"), std::string::npos) << "the line was neither echoed nor run";
}

// The entry calls itself, so nesting grows until the limit of 32 stops it with a message, and
// standard input carries on with the next line. The tail of the output is printed on failure,
// guarded for output shorter than 2000 characters.
TEST(Console, ABatchEntryThatRunsItselfEndsWithAMessageAndTheNextLineRuns) {
  CorvelHarness h;
  auto r = h.run("batch add batch run 1\nbatch run 1\necho after\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains_line(r, "Line not run: command lines nested more than 32 deep")) << r.out.substr(0, 2000);
  EXPECT_TRUE(contains_line(r, "after")) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
}

// The word is a pattern matched at the start of each registered path. "t.*" matches thread and
// timer.*, "ech" matches echo, and help matches neither. Three "Objects registered:" headings mean
// "(" still produces a listing.
TEST(Console, RegisterTakesItsWordAsAPatternAtTheStartOfEachPath) {
  CorvelHarness h;
  auto r = h.run("register command/None/t.*\nregister command/None/ech\nregister (\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(": command/None/thread type of"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": command/None/timer.* type of"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": command/None/echo type of"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(": command/None/help type of"), std::string::npos) << r.out;
  auto lines = r.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Objects registered:"), 3) << r.out;
}

// interrupt prints its text and takes the next line of standard input as the answer. So "nosuch
// answer" is never run as a command, and reading resumes after "... continuing".
TEST(Console, InterruptTakesTheNextLineOfStandardInputAsItsAnswer) {
  CorvelHarness h;
  auto r = h.run("interrupt hello\nnosuch answer\necho after\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = r.lines();
  size_t asked = index_of(lines, "hello"), cont = index_of(lines, "... continuing");
  ASSERT_NE(cont, std::string::npos) << r.out;
  EXPECT_LT(asked, cont) << r.out;
  EXPECT_NE(index_of(lines, "after", cont), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("nosuch is not a registered command"), std::string::npos) << "the answer was run:\n" << r.out;
}
