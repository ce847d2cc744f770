/*
 * Tests how corvel's main command line is parsed into Options or an ExitRequest. The cases cover
 * flags in short, long, combined and abbreviated forms; values given separately, attached or after
 * '='; repeated -e and -s entries whose values may be missing; usage errors with status 2; help;
 * the program name taken from argv[0]; batch files read at parse time; and the version line.
 * parse_ok and parse_exit record a failure and return an empty value when the other alternative
 * comes back, so one bad row does not stop a table loop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/command_line.h"
#include "app/version.h"
#include "support/process.h"

using namespace corvel::app;
using corvel::testing::TempDir;

namespace {

using Words = std::vector<std::string>;

// Fixes the program name to "corvel", which every expected usage and error line in these tests
// begins with.
ParseResult parse(const Words& words) { return parse_arguments("corvel", words); }

// Fails the test and returns default Options when parsing ends in an exit request.
Options parse_ok(const Words& words) {
  ParseResult r = parse(words);
  if (auto* exit = std::get_if<ExitRequest>(&r)) {
    ADD_FAILURE() << "unexpected exit " << exit->status << ": " << exit->err;
    return {};
  }
  return std::get<Options>(std::move(r));
}

ExitRequest parse_exit(const Words& words) {
  ParseResult r = parse(words);
  if (!std::holds_alternative<ExitRequest>(r)) {
    ADD_FAILURE() << "expected an exit request";
    return {};
  }
  return std::get<ExitRequest>(r);
}

// Removes one trailing newline, then returns the text after the last remaining one. Example:
// "usage\nerror\n" gives "error".
std::string last_line(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

void write_file(const std::string& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before it is parsed.
  std::ofstream(path, std::ios::binary) << content;
}

// Lists every boolean field of Options with a name for failure messages. The loops use it to check
// that the flags a row does not set stay false.
const std::vector<std::pair<const char*, bool Options::*>> kFlags = {
    {"version", &Options::version},       {"no_gui", &Options::no_gui},
    {"gui_suppress", &Options::gui_suppress}, {"console", &Options::console},
    {"verbose", &Options::verbose},       {"disable_ansi", &Options::disable_ansi},
    {"no_plugins", &Options::no_plugins}, {"skip_settings", &Options::skip_settings},
};

}  // namespace

TEST(CommandLineParse, NoWordsGiveTheDefaults) {
  Options o = parse_ok({});
  for (const auto& [name, field] : kFlags) EXPECT_FALSE(o.*field) << name;
  EXPECT_TRUE(o.execute.empty());
  EXPECT_TRUE(o.set.empty());
  EXPECT_FALSE(o.batch);
  EXPECT_FALSE(o.profile);
  EXPECT_FALSE(o.language);
  EXPECT_FALSE(o.profiler);
}

// Besides both spellings of each flag, the last two rows show unique prefixes being accepted:
// "--verb" for --verbose and "--gui" for --gui_suppress.
TEST(CommandLineParse, EveryFlagInShortAndLongFormSetsOnlyItsField) {
  struct Row {
    Words words;
    bool Options::*field;
  };
  const std::vector<Row> rows = {
      {{"-V"}, &Options::version},           {{"--version"}, &Options::version},
      {{"-z"}, &Options::no_gui},            {{"--no-gui"}, &Options::no_gui},
      {{"-Z"}, &Options::gui_suppress},      {{"--gui_suppress"}, &Options::gui_suppress},
      {{"-c"}, &Options::console},           {{"--console"}, &Options::console},
      {{"-v"}, &Options::verbose},           {{"--verbose"}, &Options::verbose},
      {{"-A"}, &Options::disable_ansi},      {{"--disable-ansi"}, &Options::disable_ansi},
      {{"-p"}, &Options::no_plugins},        {{"--no-plugins"}, &Options::no_plugins},
      {{"-X"}, &Options::skip_settings},     {{"--skip-settings"}, &Options::skip_settings},
      {{"--verb"}, &Options::verbose},       {{"--gui"}, &Options::gui_suppress},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words[0]);
    Options o = parse_ok(row.words);
    // field == row.field compares member pointers, so only the row's own field may be true.
    for (const auto& [name, field] : kFlags) EXPECT_EQ(o.*field, field == row.field) << name;
  }
}

TEST(CommandLineParse, ShortFlagsCombineInOneWord) {
  // Several short flags may share one dash, and a second word of combined flags adds to the first.
  Options o = parse_ok({"-cZv", "-Ap"});
  EXPECT_TRUE(o.console);
  EXPECT_TRUE(o.gui_suppress);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.disable_ansi);
  EXPECT_TRUE(o.no_plugins);
  EXPECT_FALSE(o.no_gui);
}

// Covers values after a space, after '=' and attached to a short option, where "-f=out.txt" drops
// the '='. The last repeated option wins, spaces inside a value are kept, and "--profiler=" gives
// an empty string rather than no value.
TEST(CommandLineParse, OneWordOptionsInEveryForm) {
  struct Row {
    Words words;
    std::optional<std::string> Options::*field;
    std::string value;
  };
  const std::vector<Row> rows = {
      {{"-P", "work"}, &Options::profile, "work"},
      {{"--profile", "work"}, &Options::profile, "work"},
      {{"--profile=work"}, &Options::profile, "work"},
      {{"-Pwork"}, &Options::profile, "work"},
      {{"-L", "de"}, &Options::language, "de"},
      {{"--language", "de"}, &Options::language, "de"},
      {{"--language=de"}, &Options::language, "de"},
      {{"-f", "out.txt"}, &Options::profiler, "out.txt"},
      {{"--profiler", "out.txt"}, &Options::profiler, "out.txt"},
      {{"--profiler=out.txt"}, &Options::profiler, "out.txt"},
      {{"-fout.txt"}, &Options::profiler, "out.txt"},
      {{"-f=out.txt"}, &Options::profiler, "out.txt"},
      {{"-P", "a", "-P", "b"}, &Options::profile, "b"},  // the last one counts
      {{"--profile=a b"}, &Options::profile, "a b"},
      {{"--profiler="}, &Options::profiler, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    Options o = parse_ok(row.words);
    EXPECT_EQ(o.*row.field, row.value);
  }
}

// -e takes an optional value. With none, it records a nullopt entry in place. "-c", "--console"
// and "--" after it are not taken as values, but "-" and "-5" are. In "-ce help" the -e at the end
// of the combined word takes the next word.
TEST(CommandLineParse, ExecuteEntriesKeepTheirOrderAndMayBeAbsent) {
  using Entries = std::vector<std::optional<std::string>>;
  struct Row {
    Words words;
    Entries execute;
    bool console;
  };
  const std::vector<Row> rows = {
      {{"-e", "echo a", "-e", "echo b"}, {"echo a", "echo b"}, false},
      {{"--execute", "echo a", "--execute=echo b"}, {"echo a", "echo b"}, false},
      {{"-eecho"}, {"echo"}, false},
      {{"-e"}, {std::nullopt}, false},
      {{"--execute"}, {std::nullopt}, false},
      {{"-e", "-c"}, {std::nullopt}, true},
      {{"-e", "--console", "-e", "quit"}, {std::nullopt, "quit"}, true},
      {{"-e", "--"}, {std::nullopt}, false},
      {{"-e", ""}, {""}, false},
      {{"--execute="}, {""}, false},
      {{"-e", "-"}, {"-"}, false},
      {{"-e", "-5"}, {"-5"}, false},
      {{"-ce", "help"}, {"help"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    Options o = parse_ok(row.words);
    EXPECT_EQ(o.execute, row.execute);
    EXPECT_EQ(o.console, row.console);
  }
}

// An invalid pair such as "bad" or "a=b=c" still records an entry, as nullopt, so the positions of
// later entries stay as given.
TEST(CommandLineParse, SetEntriesKeepTheirOrderAndMayBeAbsent) {
  using Entries = std::vector<std::optional<KeyValue>>;
  struct Row {
    Words words;
    Entries set;
  };
  const std::vector<Row> rows = {
      {{"-s", "a=1", "-s", "bad", "-s", "c=2"},
       {KeyValue{"a", "1"}, std::nullopt, KeyValue{"c", "2"}}},
      {{"--set", "a=1", "--set=b=2"}, {KeyValue{"a", "1"}, KeyValue{"b", "2"}}},
      {{"--set=b"}, {std::nullopt}},
      {{"--set=a=b=c"}, {std::nullopt}},
      {{"-sa=1"}, {KeyValue{"a", "1"}}},
      {{"-s=a=1"}, {KeyValue{"a", "1"}}},
      {{"-s", "a="}, {KeyValue{"a", ""}}},
      {{"-s"}, {std::nullopt}},
      {{"-s", "-v", "-s", "x=y"}, {std::nullopt, KeyValue{"x", "y"}}},
      {{"-s", "name=two words"}, {KeyValue{"name", "two words"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    EXPECT_EQ(parse_ok(row.words).set, row.set);
  }
}

// kvpair accepts a word with exactly one '=', and the key or the value may be empty. Example:
// "a==" fails because it has two.
TEST(CommandLineParse, KvpairNeedsExactlyOneEqualsSign) {
  struct Row {
    std::string word;
    std::optional<KeyValue> pair;
  };
  const std::vector<Row> rows = {
      {"a=b", KeyValue{"a", "b"}},  {"a=", KeyValue{"a", ""}},   {"=b", KeyValue{"", "b"}},
      {"=", KeyValue{"", ""}},      {"a=b=c", std::nullopt},     {"a==", std::nullopt},
      {"x", std::nullopt},          {"", std::nullopt},
      {"bitrate=500000", KeyValue{"bitrate", "500000"}},
  };
  for (const auto& row : rows) EXPECT_EQ(kvpair(row.word), row.pair) << "'" << row.word << "'";
}

// Each error gives status 2, nothing on standard output, the usage text first and "corvel: error:
// …" as the last line. "-cx" names only the bad letter, "--" turns the following "-c" into a stray
// word, the hyphenated "--gui-suppress" matches no option, and "--no" is an ambiguous prefix.
TEST(CommandLineParse, BadWordsGiveUsageErrorAndStatusTwo) {
  struct Row {
    Words words;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{"--nonsense"}, "unrecognized arguments: --nonsense"},
      {{"stray"}, "unrecognized arguments: stray"},
      {{"-c", "one", "-v", "two"}, "unrecognized arguments: one two"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"-cx"}, "unrecognized arguments: -x"},
      {{"--gui-suppress"}, "unrecognized arguments: --gui-suppress"},
      {{"--", "-c"}, "unrecognized arguments: -c"},
      {{"-"}, "unrecognized arguments: -"},
      {{"-b"}, "argument -b/--batch: expected one argument"},
      {{"--batch", "-c"}, "argument -b/--batch: expected one argument"},
      {{"-P"}, "argument -P/--profile: expected one argument"},
      {{"-L", "--console"}, "argument -L/--language: expected one argument"},
      {{"--profiler"}, "argument -f/--profiler: expected one argument"},
      {{"--console=yes"}, "argument -c/--console: ignored explicit argument 'yes'"},
      {{"-V=1"}, "argument -V/--version: ignored explicit argument '1'"},
      {{"--no"}, "ambiguous option: --no could match --no-gui, --no-plugins"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    ExitRequest r = parse_exit(row.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("usage: corvel [-h] [-V]")) << r.err;
    EXPECT_EQ(last_line(r.err), "corvel: error: " + row.error);
  }
}

// Help wins over an earlier unknown option, a later stray word and an unreadable batch file, so
// the batch file is not opened.
TEST(CommandLineParse, HelpWinsOverEverythingAndExitsZero) {
  for (const Words& words : std::vector<Words>{{"-h"}, {"--help"}, {"-ch"}, {"--nonsense", "-h"},
                                               {"-h", "stray"}, {"-b", "/no/such/file", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    ExitRequest r = parse_exit(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, help_text("corvel"));
  }
}

// Pins the whole help text, including the wrapping of long option names onto their own line.
TEST(CommandLineParse, HelpListsEveryOptionWithItsText) {
  EXPECT_EQ(help_text("corvel"),
            "usage: corvel [-h] [-V] [-z] [-Z] [-c] [-e [COMMAND]] [-b FILE] [-v]\n"
            "              [-s [key=value]] [-A] [-P PROFILE] [-p] [-L LANGUAGE] [-f FILE]\n"
            "              [-X]\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  -V, --version         Corvel version\n"
            "  -z, --no-gui          Don't load GUI\n"
            "  -Z, --gui_suppress    completely disable GUI\n"
            "  -c, --console         Start as console\n"
            "  -e, --execute [COMMAND]\n"
            "                        Execute console command\n"
            "  -b, --batch FILE      console batch file\n"
            "  -v, --verbose         Display extra debugging information\n"
            "  -s, --set [key=value]\n"
            "                        Set a device variable\n"
            "  -A, --disable-ansi    Disable ANSI colors\n"
            "  -P, --profile PROFILE\n"
            "                        Specify settings profile\n"
            "  -p, --no-plugins      Do not load plugins\n"
            "  -L, --language LANGUAGE\n"
            "                        force default language\n"
            "  -f, --profiler FILE   Run with profiler and save output to specified file\n"
            "  -X, --skip-settings   Ignore settings\n");
}

// The name is the last path part with one final ".exe" removed in any case. An empty last part
// gives "corvel", and ".exe" alone is kept whole.
TEST(CommandLineParse, ProgramNameIsTheFileNameWithoutExe) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"corvel", "corvel"},
      {"/usr/local/bin/corvel", "corvel"},
      {"./build/bin/corvel.exe", "corvel"},
      {"C:\\Program Files\\Corvel\\corvel.exe", "corvel"},
      {"CORVEL.EXE", "CORVEL"},
      {"corvel.exe.old", "corvel.exe.old"},
      {"corvel-dev", "corvel-dev"},
      {".exe", ".exe"},
      {"", "corvel"},
      {"/usr/bin/", "corvel"},
  };
  for (const auto& [argv0, name] : rows) EXPECT_EQ(program_name(argv0), name) << argv0;
}

// parse_command_line takes the program name from argv[0], so usage and error lines name the binary
// as invoked.
TEST(CommandLineParse, UsageLineNamesTheInvokedProgram) {
  const char* argv[] = {"/opt/tools/corvel-test.exe", "--bad"};
  ParseResult r = parse_command_line(2, argv);
  ASSERT_TRUE(std::holds_alternative<ExitRequest>(r));
  const auto& exit = std::get<ExitRequest>(r);
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.err.starts_with("usage: corvel-test [-h] [-V]")) << exit.err;
  EXPECT_EQ(last_line(exit.err), "corvel-test: error: unrecognized arguments: --bad");

  const char* help[] = {"corvel.exe", "-h"};
  EXPECT_EQ(std::get<ExitRequest>(parse_command_line(2, help)).out, help_text("corvel"));
}

// Words with spaces reach the options as single values.
TEST(CommandLineParse, ArgvWordsReachTheOptions) {
  const char* argv[] = {"corvel", "-c", "-e", "echo a b", "-s", "x=1", "--no-gui"};
  Options o = std::get<Options>(parse_command_line(7, argv));
  EXPECT_TRUE(o.console);
  EXPECT_TRUE(o.no_gui);
  EXPECT_EQ(o.execute, (std::vector<std::optional<std::string>>{"echo a b"}));
  EXPECT_EQ(o.set, (std::vector<std::optional<KeyValue>>{KeyValue{"x", "1"}}));
}

// CRLF and LF endings are both removed, an empty line is kept and a last line without a newline
// counts. Each of the four ways to give the path reads the same file.
TEST(CommandLineParse, BatchFileLinesAreReadWhenParsing) {
  TempDir dir;
  std::string path = dir.path() + "/start.txt";
  write_file(path, "echo a\r\nset x 1\n\nlast line");
  for (const Words& words : std::vector<Words>{
           {"-b", path}, {"--batch", path}, {"--batch=" + path}, {"-b" + path}}) {
    SCOPED_TRACE(words[0]);
    Options o = parse_ok(words);
    ASSERT_TRUE(o.batch);
    EXPECT_EQ(o.batch->path, path);
    EXPECT_EQ(o.batch->lines, (Words{"echo a", "set x 1", "", "last line"}));
  }
}

// A lone '\r' also ends a line. take_lines hands the lines over once and returns nothing after
// that.
TEST(CommandLineParse, BatchLinesAreTakenOnce) {
  TempDir dir;
  std::string path = dir.path() + "/b.txt";
  write_file(path, "one\rtwo\n");
  Options o = parse_ok({"-b", path});
  ASSERT_TRUE(o.batch);
  EXPECT_EQ(o.batch->take_lines(), (Words{"one", "two"}));
  EXPECT_TRUE(o.batch->take_lines().empty());
}

TEST(CommandLineParse, EmptyBatchFileGivesNoLines) {
  TempDir dir;
  std::string path = dir.path() + "/empty.txt";
  write_file(path, "");
  Options o = parse_ok({"-b", path});
  ASSERT_TRUE(o.batch);
  EXPECT_TRUE(o.batch->lines.empty());
}

// The error names the path and the system's reason. An earlier -c does not change the status or
// the message.
TEST(CommandLineParse, UnreadableBatchFileIsNamedInTheError) {
  TempDir dir;
  struct Row {
    std::string path;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {dir.path() + "/missing.txt", "No such file or directory"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    ExitRequest r = parse_exit({"-c", "-b", row.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("usage: corvel ")) << r.err;
    EXPECT_EQ(last_line(r.err),
              "corvel: error: argument -b/--batch: can't open '" + row.path + "': " + row.reason);
  }
}

// The injected reader counts opens. No file is read when parsing ends in an exit request, and only
// the last -b is read.
TEST(CommandLineParse, BatchFileIsReadOnlyAfterTheLineParsed) {
  int reads = 0;
  BatchReader reader = [&reads](const std::string& path) {
    ++reads;
    return Words{"from " + path};
  };
  EXPECT_TRUE(
      std::holds_alternative<ExitRequest>(parse_arguments("corvel", {"-b", "x", "-h"}, reader)));
  EXPECT_TRUE(
      std::holds_alternative<ExitRequest>(parse_arguments("corvel", {"-b", "x", "--bad"}, reader)));
  EXPECT_EQ(reads, 0);
  // Only the last -b is opened.
  auto r = parse_arguments("corvel", {"-b", "first", "-b", "second"}, reader);
  EXPECT_EQ(reads, 1);
  ASSERT_TRUE(std::holds_alternative<Options>(r));
  EXPECT_EQ(std::get<Options>(r).batch->lines, Words{"from second"});
}

// The argument is appended after the version, and the default argument is CORVEL_BUILD_MARKER.
TEST(CommandLineParse, VersionLine) {
  EXPECT_EQ(version_line(""), "Corvel version 0.3.0");
  EXPECT_EQ(version_line(" git"), "Corvel version 0.3.0 git");
  EXPECT_EQ(version_line(), std::string("Corvel version 0.3.0") + CORVEL_BUILD_MARKER);
}
