// The profile file seen from outside: the real binary reading damaged profiles and saving where it
// cannot write. Nothing a user wrote may be destroyed without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/corvel_harness.h"

using namespace corvel::testing;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so the kept copy can be compared byte for byte with what was written,
// control bytes included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders first, so a profile can be put in place before the binary has
// run; binary mode keeps the text exactly as given.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Lists the files in the folder whose names begin with "Corvel.cfg.bad-", which are the copies the
// binary keeps of a profile it could not fully read; the tests count them across runs.
std::vector<fs::path> kept_originals(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("Corvel.cfg.bad-")) found.push_back(e.path());
  return found;
}

// Overlapping matches count too, because each search resumes one character past the last match's
// start: "aa" occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Profile, AStrayLineAtTheTopKeepsTheGoodSectionsAndTheOriginal) {
  CorvelHarness h;
  // Two lines, a setting and a line of control bytes, come before the first section header; valid
  // sections follow them.
  const std::string original =
      "print_shutdown = True\n\x01\x02\x03\n[/]\nprint_shutdown = True\n[can/0]\ncan_interface = virtual\n"
      "can_channel = kept\n";
  write_file(h.profile_path(), original);

  // Flushes twice, so the notice about the damaged file has two chances to repeat; the count below
  // requires it once.
  auto r = h.run("set\ncan0\nflush\nflush\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains_line(r, "\"print_shutdown\" := True")) << r.out;

  // Exactly one copy is kept, and it holds the damaged file unchanged.
  const auto kept = kept_originals(fs::path(h.profile_path()).parent_path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), original);
  const std::string said = "The settings file " + h.profile_path() +
                           " held 2 line(s) that were not understood; its original is kept as " + kept[0].string();
  EXPECT_TRUE(contains_line(r, said)) << r.out;
  EXPECT_EQ(count_of(r.out + r.err, "its original is kept as"), 1u) << "said once:\n" << r.out << r.err;

  // The rewritten profile keeps the understood sections and their values.
  const std::string profile = read_file(h.profile_path());
  EXPECT_NE(profile.find("[can/0]\n"), std::string::npos) << profile;
  EXPECT_NE(profile.find("can_channel = kept\n"), std::string::npos) << profile;
  EXPECT_NE(profile.find("print_shutdown = True\n"), std::string::npos) << profile;

  // The next run reads a clean file and keeps nothing more.
  auto again = h.run("quit\n");
  // The profile rewritten by the first run reads cleanly, so no notice appears and no second copy
  // is made.
  EXPECT_EQ(again.out.find("its original is kept"), std::string::npos) << again.out;
  EXPECT_EQ(kept_originals(fs::path(h.profile_path()).parent_path()).size(), 1u);
}

TEST(Profile, AFailedSaveIsReportedInRedAndAgainAtShutdown) {
  CorvelHarness h;
  // A plain file stands where the profile's folder would be, so saving fails with "Not a
  // directory".
  write_file(h.home() + "/.config", "a file where the configuration folder should be");
  auto r = h.run_args({"-c", "-Z"}, "flush\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string failure = "Could not save settings to " + h.profile_path() + ": Not a directory";
  EXPECT_TRUE(contains_line(r, failure)) << r.out;
  // The success message must be absent when the save failed.
  EXPECT_EQ(r.out.find("Persistent settings force saved"), std::string::npos) << r.out;
  // At shutdown the failure is logged again on standard error, adding that the unsaved changes are
  // lost.
  EXPECT_NE(r.err.find("ERROR:corv.engine:" + failure + "; the changes made since the last save are lost"),
            std::string::npos)
      << r.err;

  // In red: the raw output holds the failure between the red and the normal sequences.
  auto raw = run_process({bin_path("corvel"), "-c", "-Z"}, "flush\nquit\n", {{"HOME", h.home()}});
  const auto at = raw.out.find("Could not save settings");
  ASSERT_NE(at, std::string::npos) << raw.out;
  // Searching backwards from the failure text finds the red SGR sequence that precedes it.
  EXPECT_NE(raw.out.rfind("\x1b[31m", at), std::string::npos) << raw.out;
}
