// End-to-end tests of the device commands on the real binary in console mode: devices and the
// active one across restarts, and an installation whose H-bridge database is missing or broken.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/corvel_harness.h"

using namespace corvel::testing;
namespace fs = std::filesystem;

namespace {

// A copy of the program in <folder>/bin with its data folder <folder>/share/corvel, where the
// test decides what the H-bridge folder holds.
class Installation {
 public:
  // The H-bridge folder is created empty, so a test sees no database unless it writes one there.
  Installation() {
    fs::create_directories(bin());
    fs::copy_file(bin_path("corvel"), program());
    fs::create_directories(hbridge_folder());
  }
  std::string program() const { return (bin() / "corvel").string(); }
  fs::path hbridge_folder() const {
    return fs::path(m_root.path()) / "share" / "corvel" / "hbridge";
  }
  // HOME is the installation's own temporary folder. Unlike the harness, this runner does not
  // clear DISPLAY.
  CorvelRun run(const std::string& input) const {
    auto r = run_process({program(), "-c", "-Z"}, input, {{"HOME", m_home.path()}});
    return {r.timed_out ? -1 : r.exit_code, clean_output(r.out), r.err};
  }
  std::string profile_path() const { return m_home.path() + "/.config/Corvel/Corvel.cfg"; }

 private:
  fs::path bin() const { return fs::path(m_root.path()) / "bin"; }
  TempDir m_root, m_home;
};

}  // namespace

// In the first run, the default simulator is device 0, three adds create hbridge, hbridge1 and
// hbridge2, hbridge1's address becomes 209, and activating index 2 marks hbridge1 with '*'. In the
// second run, only the H-bridge devices come back, renumbered from 0, with hbridge1 still active
// at 209. "nope" is rejected. Its signals show 0.0 V stale because no status message has come.
TEST(DeviceConsole, DevicesAndTheActiveOneComeBackAfterARestart) {
  CorvelHarness h;
  auto first = h.run(
      "devinfo\n"
      "device add 58207\n"
      "device add 58207\n"
      "device add 58207\n"
      "set -p hbridge1 address 209\n"
      "service device activate 2\n"
      "service device\n"
      "quit\n");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(contains_line(first, "Device Simulator, address 101")) << first.out;
  EXPECT_TRUE(contains_line(first, "device,0: simulator of Simulator")) << first.out;
  EXPECT_TRUE(contains_line(first, "device,1: hbridge of hbridge")) << first.out;
  EXPECT_TRUE(contains_line(first, "*device,2: hbridge1 of hbridge")) << first.out;
  EXPECT_TRUE(contains_line(first, "device,3: hbridge2 of hbridge")) << first.out;

  auto second = h.run(
      "service device\n"
      "devinfo\n"
      "device add nope\n"
      "device signals\n"
      "quit\n");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(contains_line(second, "device,0: hbridge of hbridge")) << second.out;
  EXPECT_TRUE(contains_line(second, "*device,1: hbridge1 of hbridge")) << second.out;
  EXPECT_TRUE(contains_line(second, "device,2: hbridge2 of hbridge")) << second.out;
  EXPECT_FALSE(contains_line(second, "device,3: simulator of Simulator"))
      << "only H-bridge devices are restarted";
  EXPECT_TRUE(contains_line(second, "Device hbridge, address 209")) << second.out;
  EXPECT_TRUE(contains_line(second, "Syntax error add: Invalid Device Info")) << second.out;
  EXPECT_TRUE(contains_line(second, "QNSTAT.BattVoltage 0.0 V stale")) << second.out;
}

// With no database file, the add fails with a message naming the file, the simulator stays the
// active device, and the next line still runs. With a database that fails to parse, the add fails
// the same way and no H-bridge device becomes active.
TEST(DeviceConsole, AMissingOrBrokenDatabaseFailsTheAddAndTheProgramGoesOn) {
  Installation install;
  const std::string file = (install.hbridge_folder() / "58207.dbc").string();
  {
    auto r = install.run("device add 58207\ndevinfo\necho still here\nquit\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Command add failed: " + file + ": "), std::string::npos) << r.out;
    EXPECT_TRUE(contains_line(r, "Device Simulator, address 101")) << r.out;
    EXPECT_TRUE(contains_line(r, "still here")) << r.out;
  }
  {
    // The message line parses, but the SG_ line lacks the rest of a signal definition, so reading
    // the file fails.
    std::ofstream(file) << "VERSION \"\"\nBO_ 2566852816 QNSTAT: 8 Device\n SG_ broken\n";
    auto r = install.run("device add 58207\nhbridge control on\necho still here\nquit\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Command add failed: " + file + ":"), std::string::npos) << r.out;
    EXPECT_TRUE(contains_line(r, "No active H-bridge device")) << r.out;
    EXPECT_TRUE(contains_line(r, "still here")) << r.out;
  }
}

// The hand-written profile activates an H-bridge device at 208, but the installation has no
// database. Starting it fails, and the simulator remains the active device.
TEST(DeviceConsole, ASavedHBridgeDeviceWithoutItsDatabaseLeavesTheSimulator) {
  Installation install;
  fs::create_directories(fs::path(install.profile_path()).parent_path());
  std::ofstream(install.profile_path())
      << "[/]\nactivated_device = hbridge\n\n[hbridge]\naddress = 208\n";
  auto r = install.run("devinfo\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Command start failed: "), std::string::npos) << r.out;
  EXPECT_TRUE(contains_line(r, "Device Simulator, address 101")) << r.out;
}
