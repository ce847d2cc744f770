/*
 * Tests the settings store and its profile file, each against a fresh temporary folder so no real
 * profile is touched. The reader tests feed text through read_configuration_text and compare a
 * one-line dump of the store. They then write it out and read it back to show the text stays the
 * same. Writer and file tests cover the text layout, every value kind across a restart, imports,
 * whole-file replacement, keeping a damaged original once, failure reasons, stale temporary files
 * and linked profiles. Store tests cover refused keys and values, dictionaries and attributes,
 * whole-store operations and use after destroy. The last test covers the user folder per system.
 */
#include "engine/settings.h"
#include "engine/profile_format.h"
#include "engine/user_path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

using corvel::Settings;
using corvel::SettingsDestroyed;
using corvel::Value;
using corvel::ValueList;
namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvel-settings-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so pattern then holds the path of the new
    // folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempFolder() {
    // The error_code form keeps removal failures from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }
  fs::path operator/(const std::string& name) const { return m_path / name; }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_path)) names.push_back(e.path().filename().string());
    // Sorted so that tests can compare listings whatever order the directory gives.
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  fs::path m_path;
};

void write_file(const fs::path& path, const std::string& text) {
  // Binary mode writes the bytes as given, including CR and invalid UTF-8.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The store as "[section] key=value key=value [section] …", values with line ends shown as "|".
std::string dump(const Settings& s) {
  std::string out;
  for (const auto& section : s.sections()) {
    if (!out.empty()) out += ' ';
    out += "[" + section + "]";
    for (const auto& key : s.keylist(section)) {
      // Every key listed by keylist is expected to have raw text, so the result is dereferenced
      // without a check.
      std::string value = *s.read_raw(section, key);
      for (char& c : value)
        if (c == '\n') c = '|';
      out += " " + key + "=" + value;
    }
  }
  return out;
}

// The bool marks a tuple. The writer shows a list in square brackets and a tuple in parentheses,
// for example "(1, 'x')".
Value list(std::vector<Value> items) { return Value(ValueList{std::move(items), false}); }
Value tuple(std::vector<Value> items) { return Value(ValueList{std::move(items), true}); }

// A store that never touches a real profile: its file lies in a folder of its own.
struct Store {
  TempFolder folder;
  // folder is declared first, so it exists before settings is built from its path. true leaves the
  // store empty instead of reading the file.
  Settings settings{folder / "Corvel.cfg", true};
};

}  // namespace

TEST(ProfileReader, ReadsWhatParsesAndSkipsTheRest) {
  struct Row { const char* name; std::string text; const char* store; };
  // Each row pairs a name with the input text and the expected dump.
  const Row rows[] = {
      {"doubled percent", "[s]\nk = 50%%\n", "[s] k=50%"},
      {"keys lower-cased", "[s]\nFoo = 1\n", "[s] foo=1"},
      {"colon and blanks", "[s]\n  k :  v  \nj:w=x\n", "[s] k=v j=w=x"},
      {"comments", "# c\n[s]\n; c\n   # indented\nk=v\n", "[s] k=v"},
      {"two-line value", "[s]\nk = a\n\tb\nj = c\n", "[s] k=a|b j=c"},
      {"blank line inside a value", "[s]\nk = a\n\n\tb\n\nj = c\n", "[s] k=a||b j=c"},
      {"comment inside a value", "[s]\nk = a\n# x\n\tb\n", "[s] k=a|b"},
      {"indented comment-like lines continue a value", "[s]\nk = a\n\t# x\n\t; y\nj = 1\n# z\n", "[s] k=a|# x|; y j=1"},
      {"trailing blank continuation", "[s]\nk = a\n\t\n\n", "[s] k=a"},
      {"continuation looking like a header", "[s]\nk = a\n\t[t]\n", "[s] k=a|[t]"},
      {"indented keys", "[s]\n  a = 1\n  b = 2\n", "[s] a=1 b=2"},
      {"empty values", "[s]\nk =\nj=   \n", "[s] k= j="},
      {"DEFAULT fills every other section",
       "[a]\nx = 1\n[DEFAULT]\nX = 9\ny = 2\n[b]\n", "[a] x=1 y=2 [b] x=9 y=2"},
      {"key lines before the first header", "k = v\nj: x\n[s]\nj = w\n", "[s] j=w"},
      {"stray line before the first header", "garbage\n[s]\nk=v\n", "[s] k=v"},
      {"garbage around good lines",
       "[s]\nk = 1\nthis is garbage\n= no key\nj = 2\n[t\nlost = 1\n[]\nlost = 2\n[u] trailing\nm = 3\n",
       "[s] k=1 j=2 [u] m=3"},
      {"duplicates: last wins, sections merge", "[s]\nk = 1\nj = 0\n[t]\n[s]\nk = 2\n",
       "[s] k=2 j=0 [t]"},
      {"bad UTF-8 value line", "[s]\nk = ok\nbad = \xff\nj = \xC3\xA9\n", "[s] k=ok j=\xC3\xA9"},
      {"bad UTF-8 continuation drops its key", "[s]\nk = a\n\t\xC0\xAF\nj = 1\n", "[s] j=1"},
      {"bad UTF-8 header drops its keys", "[\xff]\nk = 1\n[s]\nj = 2\n", "[s] j=2"},
      {"lone percent and references kept", "[s]\nk = 5% and %(j)s and %%%\n", "[s] k=5% and %(j)s and %%"},
      {"CRLF and CR line ends", "[s]\r\nk = a\r\n\tb\r\nj = 1\rl = 2", "[s] k=a|b j=1 l=2"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\nk=1\n", "[s] k=1"},
      {"section names as written", "[S]\n[s]\n[ a b ]\n[a]b]\n", "[S] [s] [ a b ] [a]b]"},
      {"empty file", "", ""},
  };
  // The rows show these rules. %% reads as % and keys are lower-cased. ':' or '=' splits at its
  // first occurrence. An indented line continues a value, while a blank line inside it becomes an
  // empty line and trailing blank continuations are dropped. An unindented comment inside a value
  // is skipped. DEFAULT keys fill sections that lack them. Lines before the first header and
  // malformed headers drop their keys. Bad UTF-8 drops its key or section. The last duplicate
  // wins.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Store s;
    s.settings.read_configuration_text(r.text);
    EXPECT_EQ(dump(s.settings), r.store);
    // DEFAULT is merged into the other sections and never kept as a section of its own.
    EXPECT_FALSE(s.settings.contains("DEFAULT"));

    // Whatever was read is written so that it reads back the same.
    std::string written = s.settings.configuration_text();
    Store again;
    again.settings.read_configuration_text(written);
    EXPECT_EQ(dump(again.settings), r.store);
    // Writing the re-read store gives the very text it was read from, so one round trip makes the
    // text stable.
    EXPECT_EQ(again.settings.configuration_text(), written);
  }
}

TEST(ProfileReader, CountsEveryLineThatDidNotReachTheStore) {
  struct Row { const char* name; std::string text; size_t count; };
  // Each dropped line counts once. This includes key lines before the first header, the keys and
  // continuation under a bad header, one line of a duplicated key and a value with bad UTF-8.
  // Comments, blank lines, DEFAULT and kept continuations count nothing.
  const Row rows[] = {
      {"all understood", "# c\n[s]\nk = 1\n\tmore\n\n[t]\n[DEFAULT]\nd = 1\n", 0},
      {"key lines before the first header", "k = v\nj = w\n[s]\nk = 1\n", 2},
      {"garbage bytes at the top", "\x01\x02\xff\xfe\n[s]\nk = 1\n", 1},
      {"stray line and a key without a name", "[s]\nstray\n= x\n", 2},
      {"bad header and the keys under it", "[t\na = 1\nb = 2\n\tmore\n[s]\n", 4},
      {"a key given twice", "[s]\nk = 1\nk = 2\n", 1},
      {"a bad UTF-8 value", "[s]\nk = \xff\n", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // parse_profile is called on the text alone, with no store behind it.
    EXPECT_EQ(corvel::parse_profile(r.text).lines_not_understood, r.count);
  }
}

TEST(ProfileWriter, WritesSectionsKeysAndValuesInStoreOrder) {
  Store s;
  s.settings.write_persistent("/", "batch", "cmd a;b");
  s.settings.write_persistent("j1939/0", "percent", "50%");
  s.settings.write_persistent("j1939/0", "multi", "a\nb");
  s.settings.write_persistent("j1939/0", "gap", "a\n\nb");
  s.settings.write_persistent("j1939/0", "empty", "");
  s.settings.write_persistent("/", "Visible", false);
  s.settings.write_persistent("can/0", "ids", tuple({1, "x"}));
  // Sections and keys come out in the order first written, each section followed by a blank line.
  // Keys are lower-cased and % is doubled. Continuation lines start with a tab, and an empty inner
  // line is a lone tab. Bool is False, an empty value leaves "key = " and a tuple is written as a
  // literal.
  EXPECT_EQ(s.settings.configuration_text(),
            "[/]\nbatch = cmd a;b\nvisible = False\n\n"
            "[j1939/0]\npercent = 50%%\nmulti = a\n\tb\ngap = a\n\t\n\tb\nempty = \n\n"
            "[can/0]\nids = (1, 'x')\n\n");
}

TEST(ProfileFile, EveryValueKindSurvivesARestart) {
  TempFolder folder;
  const fs::path file = folder / "Corvel" / "Corvel.cfg";
  // The values cover text with percent signs, comment-like lines, references and non-ASCII
  // characters. They also include the int64 limits, doubles up to infinity, bools, and empty and
  // nested lists and tuples, one of them holding a Value().
  const Value values[] = {
      Value("plain"), Value("50%"), Value("two\nlines"), Value("note\n# heading\n; aside"), Value("gap\n\nline"), Value("%(ref)s"),
      Value("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), Value(""), Value(0), Value(-42),
      Value(std::numeric_limits<int64_t>::min()), Value(std::numeric_limits<int64_t>::max()),
      Value(0.1), Value(1.0), Value(1e-05), Value(-2.5e300), Value(std::numeric_limits<double>::infinity()),
      Value(true), Value(false), list({}), tuple({}), tuple({5}),
      list({1, 2.5, "it's", "say \"hi\"", "50%", "a\nb", Value(), true, tuple({list({})})}),
  };
  {
    // false reads the file if present, and here there is none yet.
    Settings out(file, false);
    ASSERT_TRUE(fs::is_directory(folder / "Corvel"));  // made with its parents
    for (size_t i = 0; i < std::size(values); ++i)
      ASSERT_TRUE(out.write_persistent("kinds", "v" + std::to_string(i), values[i]));
    ASSERT_TRUE(out.write_configuration());
  }
  Settings in(file, false);
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i].repr());
    // Each value is read back as its own kind, so the fallback would show up in place of any value
    // that did not survive.
    EXPECT_EQ(in.read_persistent(values[i].kind(), "kinds", "v" + std::to_string(i), Value("fallback")),
              values[i]);
  }
}

TEST(ProfileFile, KnownSurprisesOfTheFormat) {
  TempFolder folder;
  const fs::path file = folder / "Corvel.cfg";
  {
    Settings out(file, true);
    out.write_persistent("/", "Foo", 1);
    out.write_raw("/", "flag", "true");
    // write_raw stores text as it stands, so "true" and "0x27" reach the file unchanged and are
    // parsed only when read.
    out.write_raw("/", "count", "0x27");
    ASSERT_TRUE(out.write_configuration());
  }
  Settings in(file, false);
  EXPECT_EQ(in.keylist("/"), (std::vector<std::string>{"foo", "flag", "count"}));
  // The key was stored lower-cased, so a lookup under "Foo" finds nothing and gives the fallback
  // 7.
  EXPECT_EQ(in.read_persistent(Value::Kind::Int, "/", "Foo", 7), Value(7));  // not found under its own name
  EXPECT_EQ(in.read_persistent(Value::Kind::Int, "/", "foo", 7), Value(1));
  // The raw text "true" reads as false, not as the fallback true.
  EXPECT_EQ(in.read_persistent(Value::Kind::Bool, "/", "flag", true), Value(false));
  // "0x27" does not parse as an Int, so the fallback 5 is returned.
  EXPECT_EQ(in.read_persistent(Value::Kind::Int, "/", "count", 5), Value(5));
  EXPECT_EQ(in.read_persistent(Value::Kind::Int, "/", "missing", 5), Value(5));
  EXPECT_EQ(in.read_persistent(Value::Kind::Int, "nosection", "count", 5), Value(5));
  // Without a fallback, a missing key gives an empty Value().
  EXPECT_EQ(in.read_persistent(Value::Kind::Text, "/", "missing"), Value());
}

TEST(ProfileFile, ImportMergesIntoTheStore) {
  TempFolder folder;
  Settings s(folder / "Corvel.cfg", true);
  s.write_persistent("/", "a", 1);
  s.write_persistent("/", "b", 2);
  s.write_persistent("can/0", "bitrate", 250000);
  const fs::path import = folder / "corv_20261215033000.cfg";
  write_file(import, "[/]\na = 9\n");
  // The import overwrites a with 9 and leaves b and can/0 as they were.
  EXPECT_TRUE(s.read_configuration(import));
  EXPECT_EQ(dump(s), "[/] a=9 b=2 [can/0] bitrate=250000");

  // Missing and unreadable files change nothing, nor do keys that belong to no section.
  write_file(folder / "headerless.cfg", "a = 0\n");
  fs::create_directory(folder / "folder.cfg");
  EXPECT_FALSE(s.read_configuration(folder / "missing.cfg"));
  EXPECT_FALSE(s.read_configuration(folder / "folder.cfg"));
  // A file with only headerless keys is read, so the call returns true, but its keys reach no
  // section.
  EXPECT_TRUE(s.read_configuration(folder / "headerless.cfg"));
  EXPECT_EQ(dump(s), "[/] a=9 b=2 [can/0] bitrate=250000");
}

TEST(ProfileFile, ConstructionReadsUnlessIgnoring) {
  TempFolder folder;
  const fs::path file = folder / "Corvel.cfg";
  write_file(file, "[/]\nk = v\n");
  // With false the constructor reads the file, and with true the store starts empty.
  EXPECT_EQ(dump(Settings(file, false)), "[/] k=v");
  EXPECT_EQ(dump(Settings(file, true)), "");
  // file() gives an absolute path.
  EXPECT_TRUE(Settings(file, true).file().is_absolute());
}

TEST(ProfileFile, WriteReplacesTheFileWholeOrNotAtAll) {
  TempFolder folder;
  const fs::path file = folder / "Corvel.cfg";
  write_file(file, "[old]\nk = 1\n");
  ::chmod(file.c_str(), 0640);
  // The store ignores the old file, so saving replaces [old] entirely rather than merging with it.
  Settings s(file, true);
  s.write_persistent("/", "k", "new");
  ASSERT_TRUE(s.write_configuration());
  EXPECT_EQ(read_file(file), "[/]\nk = new\n\n");
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"Corvel.cfg"});  // no temporary file left
  // The new file keeps the old file's mode, 0640.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A missing folder, or a folder where the file should be: false, nothing left behind.
  EXPECT_FALSE(s.write_configuration(folder / "missing" / "x.cfg"));
  fs::create_directories(folder / "busy.cfg" / "inside");
  // A folder already standing at the target path makes the save fail.
  EXPECT_FALSE(s.write_configuration(folder / "busy.cfg"));
  // Neither failed save left a temporary file behind.
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{"Corvel.cfg", "busy.cfg"}));
  EXPECT_EQ(read_file(file), "[/]\nk = new\n\n");
}

TEST(ProfileFile, FirstSaveKeepsAnOriginalThatWasNotUnderstood) {
  TempFolder folder;
  const fs::path file = folder / "Corvel.cfg";
  // The original has two lines that cannot be read: a key before the first header and a garbage
  // line.
  const std::string original = "bitrate = 500000\n\x01\x02 garbage\n[/]\nbatch = echo hi\n[can/0]\nbitrate = 500000\n";
  write_file(file, original);
  Settings s(file, false);
  EXPECT_EQ(dump(s), "[/] batch=echo hi [can/0] bitrate=500000") << "every good section is read";
  // Reading a profile is not a change, even when lines were dropped.
  EXPECT_FALSE(s.unsaved_changes());

  // The result converts to bool and carries the reason, the dropped-line count, any unreadable
  // reason and the path of a kept copy.
  auto first = s.write_configuration();
  ASSERT_TRUE(first) << first.reason;
  EXPECT_EQ(first.lines_not_understood, 2u);
  EXPECT_TRUE(first.unreadable_reason.empty());
  ASSERT_FALSE(first.kept_original.empty());
  EXPECT_EQ(first.kept_original.parent_path(), folder.path());
  // The untouched original is copied beside the profile under a name starting "Corvel.cfg.bad-".
  EXPECT_TRUE(first.kept_original.filename().string().starts_with("Corvel.cfg.bad-"))
      << first.kept_original;
  EXPECT_EQ(read_file(first.kept_original), original);
  // The profile is rewritten with only what was understood.
  EXPECT_EQ(read_file(file), "[/]\nbatch = echo hi\n\n[can/0]\nbitrate = 500000\n\n");

  // Once only: later saves, and saves of a profile that was understood, keep nothing.
  EXPECT_TRUE(s.write_configuration().kept_original.empty());
  Settings again(file, false);
  EXPECT_TRUE(again.write_configuration().kept_original.empty());
  // The folder holds only the profile and the one kept copy.
  EXPECT_EQ(folder.listing().size(), 2u);

  // An export is not the profile: it keeps nothing either.
  write_file(file, "junk\n[/]\n");
  Settings damaged(file, false);
  // Saving to another path does not keep the damaged original, even though the profile itself was
  // not understood.
  auto exported = damaged.write_configuration(folder / "corv_export.cfg");
  ASSERT_TRUE(exported);
  EXPECT_TRUE(exported.kept_original.empty());
  // The folder now holds the profile, the earlier kept copy and the export.
  EXPECT_EQ(folder.listing().size(), 3u);
}

TEST(ProfileFile, FailedWriteSaysWhyAndChangesStayUnsaved) {
  TempFolder folder;
  // A plain file stands where the profile's folder should be.
  write_file(folder / "not-a-folder", "");
  Settings s(folder / "not-a-folder" / "Corvel.cfg", false);
  EXPECT_FALSE(s.unsaved_changes());
  s.write_persistent("/", "k", 1);
  EXPECT_TRUE(s.unsaved_changes());
  auto result = s.write_configuration();
  EXPECT_FALSE(result);
  // The error is not_a_directory, the reason is its message, and file names the profile that
  // failed.
  EXPECT_EQ(result.error, std::errc::not_a_directory);
  EXPECT_EQ(result.reason, "Not a directory");
  EXPECT_EQ(result.file, s.file());
  // A failed save leaves the changes marked as unsaved.
  EXPECT_TRUE(s.unsaved_changes());

  Settings good(folder / "Corvel.cfg", false);
  good.write_persistent("/", "k", 1);
  ASSERT_TRUE(good.write_configuration());
  // A successful save clears the unsaved mark, and the next write sets it again.
  EXPECT_FALSE(good.unsaved_changes());
  good.write_persistent("/", "k", 2);
  EXPECT_TRUE(good.unsaved_changes());
}

TEST(ProfileFile, StaleTemporaryFilesOfInterruptedSavesAreRemoved) {
  TempFolder folder;
  const fs::path file = folder / "Corvel.cfg";
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Writes a half-finished file and, when old is true, backdates it by an hour.
  auto leftover = [&](const std::string& name, bool old) {
    write_file(folder / name, "[half");
    if (old) fs::last_write_time(folder / name, an_hour_ago);
  };
  leftover(".Corvel.cfg.AbC123", true);   // a save killed an hour ago
  leftover(".Corvel.cfg.zz9ZZ9", true);   // another
  leftover(".Corvel.cfg.InUse1", true);   // a slow save of another instance, still locked
  leftover(".Corvel.cfg.Fresh1", false);  // just made: its writer may not have locked it yet
  leftover(".Corvel.cfg.toolong", true);  // not our pattern
  leftover(".Other.cfg.AbC123", true);
  leftover("Corvel.cfg.AbC123", true);
  // An exclusive flock on this file marks it as being written by another process.
  const int held = ::open((folder / ".Corvel.cfg.InUse1").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  Settings s(file, true);
  s.write_persistent("/", "k", 1);
  ASSERT_TRUE(s.write_configuration());
  ::close(held);
  // Only the two old, unlocked temporaries with a dot, the profile's name and a six-character
  // suffix are removed. The locked one, the fresh one, the longer suffix, the other profile's file
  // and the undotted name all stay.
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{".Corvel.cfg.Fresh1", ".Corvel.cfg.InUse1",
                                                        ".Corvel.cfg.toolong", ".Other.cfg.AbC123", "Corvel.cfg",
                                                        "Corvel.cfg.AbC123"}));
  EXPECT_EQ(read_file(file), "[/]\nk = 1\n\n");
}

TEST(ProfileFile, LinkedProfileStaysLinked) {
  TempFolder folder;
  fs::create_directory(folder / "dotfiles");
  write_file(folder / "dotfiles" / "Corvel.cfg", "[/]\nk = 1\n");
  fs::create_symlink(folder / "dotfiles" / "Corvel.cfg", folder / "Corvel.cfg");
  Settings s(folder / "Corvel.cfg", false);
  s.write_persistent("/", "k", 2);
  ASSERT_TRUE(s.write_configuration());
  // The save writes through the link to its target, and the link itself stays in place.
  EXPECT_TRUE(fs::is_symlink(folder / "Corvel.cfg"));
  EXPECT_EQ(read_file(folder / "dotfiles" / "Corvel.cfg"), "[/]\nk = 2\n\n");
}

TEST(SettingsStore, RefusesWhatCouldNotComeBackFromTheFile) {
  Store s;
  auto& st = s.settings;
  // A None value and Bytes are refused.
  EXPECT_FALSE(st.write_persistent("s", "none", Value()));
  EXPECT_FALSE(st.write_persistent("s", "bytes", Value(corvel::Bytes{"x"})));
  // Refused keys are empty, contain '=', ':', CR or LF, start with '#', ';' or '[', have leading
  // or trailing blanks, or hold invalid UTF-8.
  for (const char* key : {"", "a=b", "a:b", "#x", ";x", "[x", " x", "x ", "x\ny", "x\ry", "\xff"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(st.write_persistent("s", key, 1));
  }
  // Refused sections are empty, DEFAULT, contain a line break or hold invalid UTF-8.
  for (const char* section : {"", "DEFAULT", "a\nb", "\xC0\xAF"}) {
    SCOPED_TRACE(section);
    EXPECT_FALSE(st.write_persistent(section, "k", 1));
  }
  EXPECT_FALSE(st.write_persistent("s", "k", "\xff"));
  // No refused write left anything in the store.
  EXPECT_EQ(dump(st), "");
  // Brackets and blanks inside a section name, and a blank inside a key, are accepted.
  EXPECT_TRUE(st.write_persistent(" odd ] [name", "with blank", "v"));
  EXPECT_TRUE(st.write_persistent("s", "MixedCase", 1));
  EXPECT_EQ(dump(st), "[ odd ] [name] with blank=v [s] mixedcase=1");
}

TEST(SettingsStore, DictionariesAndAttributes) {
  Store s;
  auto& st = s.settings;
  // Keys starting with an underscore and None values are skipped, and the rest keep their order.
  st.write_persistent_dict("w", {{"size", list({800, 600})}, {"_private", 1}, {"title", "Main"},
                                 {"handle", Value()}, {"ratio", 0.5}});
  EXPECT_EQ(dump(st), "[w] size=[800, 600] title=Main ratio=0.5");

  Settings::Entries attributes{{"size", list({})}, {"title", Value()}, {"ratio", 3}, {"_private", 5},
                               {"absent", 9}};
  // _private now has raw text in the store, so the test can show that the read below still skips
  // it.
  st.write_raw("w", "_private", "1");
  // Only keys found in the section are filled, each parsed as the kind its current value has.
  // title started as an empty Value() and receives the text "Main". _private is skipped despite
  // its raw text, and absent keeps 9.
  st.read_persistent_attributes("w", attributes);
  EXPECT_EQ(attributes, (Settings::Entries{{"size", list({800, 600})}, {"title", "Main"}, {"ratio", 3},
                                           {"_private", 5}, {"absent", 9}}));  // "0.5" is no whole number

  st.write_raw("o", "n", "12");
  st.write_raw("o", "t", "hello world");
  st.write_raw("o", "q", "'quoted'");
  st.write_raw("o", "m", "{'a': (1, 2)}");
  // Each raw value is parsed as a literal where possible, and plain text stays text. A dict
  // becomes a list of (key, value) tuples.
  EXPECT_EQ(st.read_persistent_object("o"),
            (Settings::Entries{{"n", 12}, {"t", "hello world"}, {"q", "quoted"},
                               {"m", list({tuple({"a", tuple({1, 2})})})}}));
  // A missing section gives an empty result.
  EXPECT_TRUE(st.read_persistent_object("missing").empty());

  using TE = Settings::TextEntries;
  // The raw text comes back unparsed, with each key prefixed by its section and a slash.
  EXPECT_EQ(st.read_persistent_string_dict("o"),
            (TE{{"o/n", "12"}, {"o/t", "hello world"}, {"o/q", "'quoted'"}, {"o/m", "{'a': (1, 2)}"}}));
  TE into{{"n", "old"}, {"other", "x"}};
  // Read into an existing map with true, the keys carry no prefix. n is overwritten, other is kept
  // and the rest are appended in store order.
  st.read_persistent_string_dict("o", into, true);
  EXPECT_EQ(into, (TE{{"n", "12"}, {"other", "x"}, {"t", "hello world"}, {"q", "'quoted'"},
                      {"m", "{'a': (1, 2)}"}}));
}

TEST(SettingsStore, WholeStoreOperations) {
  Store s;
  auto& st = s.settings;
  st.set_dict({{"/", {{"a", 1}, {"B", true}, {"n", Value()}}}, {"dev 1", {{"p", list({"x"})}}},
               {"dev 2", {}}, {"device", {{"t", "text"}}}, {"DEFAULT", {{"x", 1}}}});
  // Keys are lower-cased, None is stored as "None", an empty section is kept and DEFAULT is
  // dropped.
  EXPECT_EQ(dump(st), "[/] a=1 b=True n=None [dev 1] p=['x'] [dev 2] [device] t=text");
  // literal_dict parses each raw value back into a Value.
  EXPECT_EQ(st.literal_dict(),
            (Settings::SectionMap{{"/", {{"a", 1}, {"b", true}, {"n", Value()}}},
                                  {"dev 1", {{"p", list({"x"})}}},
                                  {"dev 2", {}},
                                  {"device", {{"t", "text"}}}}));
  EXPECT_EQ(st.sections(), (std::vector<std::string>{"/", "dev 1", "dev 2", "device"}));
  // derivable("dev") gives dev 1 and dev 2 but not device, which the plain prefix test below also
  // returns.
  EXPECT_EQ(st.derivable("dev"), (std::vector<std::string>{"dev 1", "dev 2"}));
  EXPECT_EQ(st.section_startswith("dev"), (std::vector<std::string>{"dev 1", "dev 2", "device"}));
  // section_set folds dev 1 and dev 2 into dev.
  EXPECT_EQ(st.section_set(), (std::vector<std::string>{"/", "dev", "device"}));
  EXPECT_TRUE(st.keylist("missing").empty());

  // Deleting a key returns true only while the key exists.
  EXPECT_TRUE(st.delete_persistent("/", "b"));
  EXPECT_FALSE(st.delete_persistent("/", "b"));
  EXPECT_FALSE(st.delete_persistent("missing", "b"));
  st.write_persistent("/", "c", 3);  // indexes stay right after a removal
  // clear_persistent removes the whole section, and a second call finds nothing.
  EXPECT_TRUE(st.clear_persistent("dev 1"));
  EXPECT_FALSE(st.clear_persistent("dev 1"));
  st.write_persistent("device", "u", 4);
  // c comes after n, and u after t: new keys are appended at the end of their section.
  EXPECT_EQ(dump(st), "[/] a=1 n=None c=3 [dev 2] [device] t=text u=4");
  EXPECT_TRUE(st.contains("dev 2"));
  // Clearing everything also removes the section names.
  st.delete_all_persistent();
  EXPECT_EQ(dump(st), "");
  EXPECT_FALSE(st.contains("/"));
}

TEST(SettingsStore, UseAfterDestroyIsAnError) {
  Store s;
  auto& st = s.settings;
  st.write_persistent("/", "k", 1);
  // destroy returns true only the first time.
  EXPECT_TRUE(st.destroy());
  EXPECT_FALSE(st.destroy());
  EXPECT_TRUE(st.destroyed());
  EXPECT_EQ(st.file(), s.folder / "Corvel.cfg");
  // After destroy, file() still answers, but reads throw SettingsDestroyed with this message.
  try {
    st.read_persistent(Value::Kind::Int, "/", "k");
    FAIL() << "no exception";
  } catch (const SettingsDestroyed& e) {
    EXPECT_STREQ(e.what(), "The settings store has been discarded");
  }
  EXPECT_THROW(st.contains("/"), SettingsDestroyed);
  EXPECT_THROW(st.write_persistent("/", "k", 2), SettingsDestroyed);
  EXPECT_THROW(st.write_configuration(), SettingsDestroyed);
  EXPECT_THROW(st.read_configuration(), SettingsDestroyed);
  EXPECT_THROW(st.sections(), SettingsDestroyed);
  // Nothing reached the disk, since the only save attempt threw.
  EXPECT_FALSE(fs::exists(st.file()));
}

TEST(UserPath, ConfigurationFolderPerSystem) {
  TempFolder folder;
  const char* old_home = std::getenv("HOME");
  const char* old_local = std::getenv("LOCALAPPDATA");
  // The values are copied now, because a later setenv may overwrite the text getenv pointed to.
  std::string saved_home = old_home ? old_home : "", saved_local = old_local ? old_local : "";
  ::setenv("HOME", folder.path().c_str(), 1);
  ::setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);

  // Without a system name, the path here is .config under HOME, and the folder is not created.
  EXPECT_EQ(corvel::get_user_path("Corvel"), folder / ".config" / "Corvel");
  EXPECT_FALSE(fs::exists(folder / ".config"));
  // true creates the folder, with its parents.
  EXPECT_EQ(corvel::get_user_path("Corvel", true), folder / ".config" / "Corvel");
  EXPECT_TRUE(fs::is_directory(folder / ".config" / "Corvel"));
  // Naming Windows switches to LOCALAPPDATA, while Linux uses .config under HOME.
  EXPECT_EQ(corvel::get_user_path("Corvel", false, "Windows"), folder / "local" / "Corvel");
  EXPECT_EQ(corvel::get_user_path("Corvel", false, "Linux"), folder / ".config" / "Corvel");

  // Each variable is restored to its saved value, or unset if it was not set before.
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
  if (old_local) ::setenv("LOCALAPPDATA", saved_local.c_str(), 1);
  else ::unsetenv("LOCALAPPDATA");
}
