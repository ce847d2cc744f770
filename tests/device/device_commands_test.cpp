// The device plug-ins and commands on a real engine: the records and their listing, `device add`
// with its paths and errors, `devinfo`, and the active device across restarts of the program
// (two engines in a row on one profile).
#include <gtest/gtest.h>

#include <algorithm>

#include "device/device_info.h"
#include "device/device_service.h"
#include "device/device_test_engine.h"
#include "device/simulator_device.h"
#include "engine/markup.h"

namespace corvel::device {
namespace {

using testing::DeviceTestEngine;
using testing::WithHBridge;
using Lines = std::vector<std::string>;

// Whether any printed line equals the given line exactly.
bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets its own temporary folder to hold the profile.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  corvel::testing::TempDir folder;
};

// With nothing stored, boot creates a single simulator device at "simulator" and activates it.
TEST_F(DeviceCommandsTest, FirstBootStartsTheSimulator) {
  DeviceTestEngine t(folder.path());
  t.boot();
  EXPECT_EQ(t.device_paths(), Lines{"simulator"});
  EXPECT_EQ(t.active_path(), "simulator");
  auto sim = std::dynamic_pointer_cast<SimulatorDevice>(t.engine->active_service("device"));
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->label(), "Simulator");
  EXPECT_EQ(sim->address(), 101);
  EXPECT_EQ(sim->device_name(), "Simulator Device");
  EXPECT_EQ(sim->registered_path(), "provider/device/simulator");
  EXPECT_EQ(t.line("devinfo"), Lines{"Device Simulator, address 101"});
  EXPECT_EQ(t.line("device signals"), Lines{"Device Simulator has no live signals"});
}

TEST_F(DeviceCommandsTest, DeviceListsEveryRecordWithItsMarkup) {
  DeviceTestEngine t(folder.path());
  t.boot();
  // With no arguments, device prints a header, then for each record a key, name and provider line
  // followed by its description line.
  const Lines out = t.line("device");
  // In registry order: the plug-ins register the last added first.
  EXPECT_EQ(out,
            (Lines{"Devices", "58207 58207 4-channel H-Bridge provider/device/hbridge",
                   "4x 25 A H-Bridge ouptuts", "simulator_info Simulator provider/device/simulator",
                   "Virtual device for testing purposes"}));
  const auto raw = t.raw_console();
  const std::string coloured = markup_to_ansi(
      "[bold]simulator_info[normal] [blue]Simulator[normal] "
      "[red]provider/device/simulator[normal]");
  // markup_to_ansi frames the text with "normal"; the line holds what lies between.
  const std::string inner = coloured.substr(4, coloured.size() - 8);
  EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [&](const std::string& l) {
    return l.find(inner) != std::string::npos;
  })) << "key in bold, name in blue, provider in red";

  // Followed by a command on the same line, `device` lists nothing.
  const Lines added = t.line("device add simulator_info");
  EXPECT_FALSE(has(added, "Devices"));
  // The add still ran: the new simulator took simulator1 because simulator was in use.
  EXPECT_EQ(t.active_path(), "simulator1");
}

// Each add of record 58207 takes hbridge, or the next free numbered path after it, and becomes the
// active device.
TEST_F(DeviceCommandsTest, AddMakesEachDeviceAtTheNextFreePathAndActivatesIt) {
  DeviceTestEngine t(folder.path());
  t.boot();
  for (const char* path : {"hbridge", "hbridge1", "hbridge2"}) {
    SCOPED_TRACE(path);
    t.line("device add 58207");
    EXPECT_EQ(t.active_path(), path);
    auto device = t.device(path);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->service_position, ServiceLifecycle::Assigned) << "activated as assigned";
    EXPECT_EQ(device->registered_path(), "provider/device/hbridge");
  }
  t.line("device add simulator_info -l Bench");
  // Paths are listed in order of creation, starting with the simulator made at boot.
  EXPECT_EQ(t.device_paths(),
            (Lines{"simulator", "hbridge", "hbridge1", "hbridge2", "simulator1"}));
  EXPECT_EQ(t.line("devinfo"), Lines{"Device Simulator, address 101"})
      << "the simulator names itself";
}

TEST_F(DeviceCommandsTest, AddRefusesUnknownRecordsAndProviders) {
  DeviceTestEngine t(folder.path());
  t.boot();
  // A record whose provider path names no plug-in, which leads to the Bad provider error.
  t.engine->register_object(
      "dev_info/orphan",
      std::make_shared<DeviceInfo>(DeviceInfoFields{.provider = "provider/device/none"}));
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"device add nope", "Syntax error add: Invalid Device Info"},
      {"device add orphan", "Syntax error add: Bad provider"},
      {"device add", "Syntax error add: Required arguments not provdied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each failed add prints exactly one line, the error.
    EXPECT_EQ(t.line(c.line), Lines{c.message});
  }
  // No failed add created or activated a device.
  EXPECT_EQ(t.device_paths(), Lines{"simulator"});
  EXPECT_EQ(t.active_path(), "simulator");
}

TEST_F(DeviceCommandsTest, DevicesComeBackAfterARestartWithTheirAddressesAndTheActiveOne) {
  {
    DeviceTestEngine first(folder.path());
    first.boot();
    for (int i = 0; i < 3; ++i) first.line("device add 58207");
    // Sets hbridge1's address to 209, which devinfo must still show after the restart.
    first.line("set -p hbridge1 address 209");
    first.line("service device activate 2");  // simulator, hbridge, hbridge1, …
    ASSERT_EQ(first.active_path(), "hbridge1");
  }
  DeviceTestEngine second(folder.path());
  second.boot();
  // The saved H-bridge devices are restarted; the simulator, never stored, is not.
  EXPECT_EQ(second.device_paths(), (Lines{"hbridge", "hbridge1", "hbridge2"}));
  EXPECT_EQ(second.active_path(), "hbridge1");
  EXPECT_EQ(second.line("devinfo"), Lines{"Device hbridge, address 209"});
  auto other = std::dynamic_pointer_cast<DeviceService>(second.device("hbridge2"));
  ASSERT_TRUE(other);
  // The untouched hbridge2 comes back with address 208.
  EXPECT_EQ(other->address(), 208);
}

// A stored active path with no device behind it is ignored, and boot falls back to the simulator.
TEST_F(DeviceCommandsTest, AStoredDeviceThatIsGoneIsIgnored) {
  DeviceTestEngine t(folder.path());
  t.store("/", "activated_device", Value("hbridge7"));
  t.boot();
  EXPECT_EQ(t.device_paths(), Lines{"simulator"});
  EXPECT_EQ(t.active_path(), "simulator");
}

// With no stored devices, preferred_device chooses which provider starts. A bad value leaves no
// device and must not shut the engine down.
TEST_F(DeviceCommandsTest, ThePreferredProviderStartsWhenNothingIsStored) {
  const struct {
    const char* preferred;
    Lines paths;
  } cases[] = {
      {"hbridge", {"hbridge"}},
      {"simulator", {"simulator"}},
      {"nothing", {}},         // no such provider: the start fails on the console
      {"simulator quit", {}},  // not a provider name: never put into a command line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    // A fresh folder per case, so no case sees another case's profile.
    corvel::testing::TempDir own;
    DeviceTestEngine t(own.path());
    t.store("/", "preferred_device", Value(c.preferred));
    t.boot();
    EXPECT_EQ(t.device_paths(), c.paths);
    EXPECT_FALSE(t.engine->is_shutdown());
  }
}

// Without the H-bridge plug-in, record 58207 does not exist, so add reports an invalid record.
TEST_F(DeviceCommandsTest, WithoutTheHBridgePluginItsRecordIsUnknown) {
  DeviceTestEngine t(folder.path(), WithHBridge::No);
  t.boot();
  EXPECT_EQ(t.line("device add 58207"), Lines{"Syntax error add: Invalid Device Info"});
}

}  // namespace
}  // namespace corvel::device
