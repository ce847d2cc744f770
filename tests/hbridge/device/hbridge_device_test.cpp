// HBridgeDevice on a real engine, fed frames by hand: the live values it builds from the module's
// CAN database, which frames it decodes and which it drops, time-outs, and a database that cannot
// be loaded.
#include "hbridge/device/hbridge_device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "can/signals.h"
#include "candb/database.h"
#include "candb/errors.h"
#include "device/device_test_engine.h"
#include "device/signals.h"
#include "support/signal_spy.h"

namespace corvel::hbridge {
namespace {

using device::testing::DeviceTestEngine;
using Lines = std::vector<std::string>;
using Spy = corvel::testing::SignalSpy<device::DataSignalMap>;

// 0xD0 is 208, the address the device reports by default.
constexpr uint32_t MODULE = 0xD0;

std::filesystem::path installed_database() {
  return std::filesystem::path(CORVEL_DATA_DIR) / "hbridge" / "58207.dbc";
}

// Reads the whole file into a string; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HBridgeDeviceTest : public ::testing::Test {
 protected:
  // Boots the engine, adds the 58207 device and takes it as the active device service. A failed
  // cast stops the test in SetUp.
  void SetUp() override {
    t.boot();
    t.line("device add 58207");
    device = std::dynamic_pointer_cast<HBridgeDevice>(t.engine->active_service("device"));
    ASSERT_TRUE(device);
  }

  // A frame of `message` from `source` at priority `priority`, encoded from `values` (every other
  // signal 0).
  canio::Message frame(const std::string& message, uint32_t source = MODULE, uint32_t priority = 6,
                       std::map<std::string, candb::SignalValue, std::less<>> values = {}) const {
    const candb::Message& m = db.message(message);
    // emplace keeps any value already passed in, so only the signals left out default to 0.
    for (const auto& s : m.signals()) values.emplace(s.name(), 0.0);
    canio::Message f;
    // Priority goes to bits 26 and up, bits 8 to 25 of the database identifier are kept by
    // 0x3FFFF00, and source fills the low byte. Priority 6 contributes 0x18000000 and MODULE
    // contributes 0xD0, replacing whatever low byte the database had.
    f.arbitration_id = (priority << 26) | (m.frame_id() & 0x3FFFF00) | source;
    f.set_payload(m.encode(values));
    return f;
  }
  // Hands the frame to the engine as the CAN bus does and delivers the signals.
  void hear(const canio::Message& f) {
    // Emits can_rx as if from can/0, then deliver runs the queued handlers, so the device has
    // processed the frame when hear returns.
    t.engine->emit(can::can_rx, "can/0", f);
    t.deliver();
  }

  corvel::testing::TempDir folder;
  DeviceTestEngine t{folder.path()};
  // The test's own copy of the installed database, used to encode frames and to check units,
  // comments and value tables.
  const candb::Database db = candb::load_dbc_file(installed_database(), 0xFFFF00);
  std::shared_ptr<HBridgeDevice> device;
};

TEST_F(HBridgeDeviceTest, SignalDataHoldsEverySignalTheModuleSends) {
  EXPECT_EQ(device->device_name(), "HBridgeDevice");
  EXPECT_EQ(device->label(), "hbridge");
  EXPECT_EQ(device->address(), 208);
  EXPECT_EQ(device->controller().state(), "unknown");

  size_t expected = 0;
  // Counts the signals of every message sent by node Device; the device's signal map must be
  // exactly that size.
  for (const auto& m : db.messages())
    if (m.is_sent_by("Device")) expected += m.signals().size();
  EXPECT_EQ(device->signal_data().size(), expected);
  EXPECT_EQ(device->data_signals().size(), expected);
  for (const auto& [name, s] : device->signal_data()) {
    EXPECT_FALSE(name.starts_with("HBCTRL1.")) << name << ": the tool sends HBCTRL1";
    EXPECT_EQ(s->value(), 0.0) << name;
    EXPECT_EQ(s->last_update_time(), 0.0) << name;
  }

  const auto& volts = *device->signal_data().at("QNSTAT.BattVoltage");
  EXPECT_EQ(volts.unit(), "V");
  EXPECT_EQ(volts.timeout(), 0.25) << "2.5 × 100 ms";
  EXPECT_EQ(volts.comment(), db.message("QNSTAT").signal("BattVoltage").comment());
  EXPECT_FALSE(volts.choices());
  EXPECT_EQ(device->signal_data().at("HBRT1.Hbridge3Temp")->timeout(), 2.5) << "2.5 × 1000 ms";
  const auto& led = *device->signal_data().at("QNSTAT.StatLed");
  ASSERT_TRUE(led.choices());
  EXPECT_EQ(*led.choices(),
            (device::ValueLabels(db.message("QNSTAT").signal("StatLed").value_table().begin(),
                                 db.message("QNSTAT").signal("StatLed").value_table().end())));
  // No frame has been heard yet, so the device is not available.
  EXPECT_FALSE(device->is_available());
}

TEST_F(HBridgeDeviceTest, TheAddressIsASettingOnTheServicesJ1939Sheet) {
  auto sheet = std::dynamic_pointer_cast<ChoiceSheet>(device->own_registry().get("choices/j1939"));
  ASSERT_TRUE(sheet);
  // The sheet holds exactly one entry, the address setting.
  ASSERT_EQ(sheet->entries().size(), 1u);
  const auto& d = *sheet->entries()[0];
  EXPECT_EQ(d.attr, "address");
  EXPECT_EQ(d.object, device.get());
  EXPECT_EQ(d.default_value, Value(208));
  EXPECT_EQ(d.label, "CA Address");
  EXPECT_EQ(d.tip, "J1939 CA address");
  EXPECT_EQ(d.section, "_30_Communication parameters");
  EXPECT_EQ(d.subsection, "J1939");
}

TEST_F(HBridgeDeviceTest, DecodesTheModulesFramesAndDropsTheRest) {
  Spy updates(*t.engine, device::data_signal);
  auto short_frame = frame("QNSTAT");
  // DLC 4 is shorter than the message, so the frame must be dropped.
  short_frame.dlc = 4;
  auto sent_by_us = frame("QNSTAT");
  // is_rx false marks a frame this program sent, which must not be decoded.
  sent_by_us.is_rx = false;
  auto unknown = frame("QNSTAT");
  // Replaces the identifier bits with 0xFE12, an identifier the test expects to be unknown,
  // keeping priority 6 and the module's source.
  unknown.arbitration_id = (6u << 26) | 0xFE1200 | MODULE;
  const struct {
    const char* what;
    canio::Message frame;
    std::optional<size_t> updated;  // signals in the emitted map; nothing: no emission
  } cases[] = {
      {"QNSTAT from the module at priority 6", frame("QNSTAT", MODULE, 6), 8},
      {"QNSTAT from the module at priority 3", frame("QNSTAT", MODULE, 3), 8},
      {"QNSTAT from another source", frame("QNSTAT", MODULE + 1), std::nullopt},
      {"shorter than the message", short_frame, std::nullopt},
      {"sent by this program", sent_by_us, std::nullopt},
      {"an unknown message", unknown, std::nullopt},
      {"HBCTRL1 echoed with the module's source", frame("HBCTRL1", MODULE), 0},
      {"HBSTAT2", frame("HBSTAT2"), 8},
  };
  // Each case starts from a cleared spy. A null expectation means no emission at all; otherwise
  // there is exactly one, from hbridge, whose map has the given signal count. HBCTRL1 gives an
  // empty map, and priority 3 decodes like 6.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    updates.clear();
    hear(c.frame);
    if (!c.updated) {
      EXPECT_TRUE(updates.empty());
      continue;
    }
    ASSERT_EQ(updates.count(), 1u);
    EXPECT_EQ(updates.last().origin, "hbridge");
    EXPECT_EQ(updates.arg<0>(0).size(), *c.updated);
  }
}

TEST_F(HBridgeDeviceTest, UpdatesTheDevicesOwnSignalsWithPhysicalValues) {
  Spy updates(*t.engine, device::data_signal);
  // Moves the clock to 5.0 so that the update time differs from the initial 0.
  t.clock.advance(5.0);
  hear(frame("QNSTAT", MODULE, 6,
             {{"BattVoltage", 24.5}, {"StatLed", std::string("green")}, {"CtrlSA", 39.0}}));
  ASSERT_EQ(updates.count(), 1u);
  const auto& map = updates.arg<0>(0);
  // Compares pointers: the emitted map shares the device's own signal objects.
  EXPECT_EQ(map.at("QNSTAT.BattVoltage").get(),
            device->signal_data().at("QNSTAT.BattVoltage").get())
      << "the map holds the device's own objects";
  EXPECT_NEAR(map.at("QNSTAT.BattVoltage")->value(), 24.5, 1e-9);
  EXPECT_EQ(map.at("QNSTAT.StatLed")->value_as_text(), "green");
  EXPECT_DOUBLE_EQ(map.at("QNSTAT.CtrlSA")->last_update_time(), device->now());
  EXPECT_TRUE(device->is_available());

  const Lines shown = t.line("device signals");
  EXPECT_NE(std::find(shown.begin(), shown.end(), "QNSTAT.BattVoltage 24.5 V"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "QNSTAT.StatLed green"), shown.end());
  // A signal never heard is listed with its zero value, its unit and the word stale.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "HBSTAT1.Hbridge1Current 0.0 A stale"),
            shown.end())
      << "never heard";
}

TEST_F(HBridgeDeviceTest, ValuesGoStaleAfterTwoAndAHalfCycleTimes) {
  // Both frames are heard at time 0. QNSTAT times out at 0.25 s, so it is valid at 0.24 and stale
  // at 0.26. HBRT1's 2.5 s stays valid at 2.46 and is stale at 2.51. Availability drops with
  // QNSTAT while HBRT1 is still valid.
  hear(frame("QNSTAT"));
  hear(frame("HBRT1"));
  const auto& fault = *device->signal_data().at("QNSTAT.ActiveFaultCode");
  const auto& temp = *device->signal_data().at("HBRT1.Hbridge1Temp");
  t.clock.advance(0.24);
  EXPECT_TRUE(device->is_available());
  t.clock.advance(0.02);
  EXPECT_FALSE(device->is_available());
  EXPECT_FALSE(fault.is_valid(device->now()));
  EXPECT_TRUE(temp.is_valid(device->now()));
  t.clock.advance(2.2);
  EXPECT_TRUE(temp.is_valid(device->now()));
  t.clock.advance(0.05);
  EXPECT_FALSE(temp.is_valid(device->now()));
}

TEST_F(HBridgeDeviceTest, AnInactiveDeviceDecodesNothing) {
  Spy updates(*t.engine, device::data_signal);
  // Adding simulator_info makes another device active, and the H-bridge device then decodes
  // nothing until index 1 is activated again.
  t.line("device add simulator_info");
  hear(frame("QNSTAT"));
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(device->signal_data().at("QNSTAT.BattVoltage")->last_update_time(), 0.0);
  t.line("service device activate 1");
  hear(frame("QNSTAT"));
  EXPECT_EQ(updates.count(), 1u);
}

TEST(HBridgeDeviceDatabase, AMessageWithoutCycleTimeNeverGoesStale) {
  corvel::testing::TempDir folder;
  std::string text = read_file(installed_database());
  const std::string cycle = "BA_ \"GenMsgCycleTime\" BO_ 2566852816 100;";  // QNSTAT's
  ASSERT_NE(text.find(cycle), std::string::npos);
  // Removes QNSTAT's GenMsgCycleTime attribute from a copy of the file. Its signals then have no
  // timeout and stay valid even though never updated, while HBSTAT1 keeps 0.25.
  text.erase(text.find(cycle), cycle.size());
  const auto file = std::filesystem::path(folder.path()) / "58207.dbc";
  std::ofstream(file) << text;

  DeviceTestEngine t(folder.path());
  t.boot();
  // Builds the device straight from the edited file and registers it as the active device service.
  auto device = std::make_shared<HBridgeDevice>(*t.engine, "hbridge", file);
  t.engine->add_service("device", device, "provider/device/hbridge", true);
  EXPECT_FALSE(device->signal_data().at("QNSTAT.BattVoltage")->timeout());
  EXPECT_TRUE(device->signal_data().at("QNSTAT.BattVoltage")->is_valid(device->now()))
      << "even never updated";
  EXPECT_EQ(device->signal_data().at("HBSTAT1.Hbridge1Current")->timeout(), 0.25);
  // Even 10^6 s later the device stays available, since QNSTAT no longer expires.
  t.clock.advance(1e6);
  EXPECT_TRUE(device->is_available());
}

TEST(HBridgeDeviceDatabase, AFileThatCannotBeLoadedFailsTheConstructionNamingIt) {
  corvel::testing::TempDir folder;
  const auto missing = std::filesystem::path(folder.path()) / "58207.dbc";
  const auto broken = std::filesystem::path(folder.path()) / "broken.dbc";
  std::ofstream(broken) << "VERSION \"\"\nBO_ 12 QNSTAT: 8 Device\n SG_ nonsense\n";
  DeviceTestEngine t(folder.path());
  t.boot();
  // Both a missing file and a malformed one must throw a DbcError whose message contains the path.
  for (const auto& file : {missing, broken}) {
    SCOPED_TRACE(file.string());
    try {
      HBridgeDevice device(*t.engine, "hbridge", file);
      ADD_FAILURE() << "constructed";
    } catch (const candb::DbcError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
  }
  // The failed construction leaves no hbridge context, and the engine still answers devinfo.
  EXPECT_FALSE(t.engine->has_context("hbridge"));
  EXPECT_EQ(t.line("devinfo"), Lines{"Device Simulator, address 101"}) << "the engine goes on";
}

}  // namespace
}  // namespace corvel::hbridge
