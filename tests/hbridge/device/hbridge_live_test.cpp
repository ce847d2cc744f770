// The H-bridge device and the `hbridge` commands against the simulated module, in-process: the
// engine's CAN bus and a SimHost meet on one virtual channel; a test-side bus on the same channel
// sees the control frames as the module does. The module runs on a hand-driven clock, the engine
// on another: a cycle is 0.1 s of each, advanced once the module has heard the tool's frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "can/can_bus.h"
#include "candb/database.h"
#include "device/device_test_engine.h"
#include "device/signals.h"
#include "engine/markup.h"
#include "hbridge/device/control_sender.h"
#include "hbridge/device/hbridge_device.h"
#include "sim/sim_hbridge_module.h"
#include "sim/sim_host.h"
#include "sim/tool_bus.h"
#include "support/signal_spy.h"

namespace corvel::hbridge {
namespace {

using device::testing::DeviceTestEngine;
using Lines = std::vector<std::string>;
using Spy = corvel::testing::SignalSpy<device::DataSignalMap>;

constexpr uint32_t MODULE = 0xD0;
constexpr uint32_t CONTROL_ID = 0x10FFD027;  // priority 4, HBCTRL1, module 0xD0, tool 39
constexpr double CYCLE = 0.1 + 1e-6;         // a hair over 100 ms, so sums never fall short

std::filesystem::path data_folder() {
  return std::filesystem::path(CORVEL_DATA_DIR) / "hbridge";
}

std::string channel_name() {
  return std::string("hblive_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

const std::string* find_line(const Lines& lines, const std::string& start) {
  for (const auto& l : lines)
    if (l.starts_with(start + " ")) return &l;
  return nullptr;
}

class HBridgeLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.store("can/0", "can_interface", Value("virtual"));
    t.store("can/0", "can_channel", Value(channel_name()));
    t.boot();
    t.line("device add 58207");
    device = std::dynamic_pointer_cast<HBridgeDevice>(t.engine->active_service("device"));
    ASSERT_TRUE(device);
    host.add(module);
    host.call([] {});
  }
  void TearDown() override {
    t.line("hbridge control off");
    host.stop();
  }

  // Opens can/0 (on a connection thread of its own) and delivers its `can;connect`.
  void open_bus() {
    t.line("can0 start");
    auto can = std::dynamic_pointer_cast<can::CanBus>(t.engine->active_service("can"));
    ASSERT_TRUE(can);
    ASSERT_TRUE(can->wait_connected(std::chrono::seconds(5))) << ::testing::PrintToString(t.console_since(0));
    t.deliver();
  }

  // Runs `cycles` module cycles and delivers the engine's signals until the device has decoded the
  // frames each cycle sent (three status frames, and HBRT1 once a second).
  void run(int cycles) {
    for (int i = 0; i < cycles; ++i) {
      const size_t before = updates.count();
      module_clock->advance(CYCLE);
      host.call([] {});
      ASSERT_TRUE(t.deliver_until([&] { return updates.count() >= before + 3; }))
          << "the device heard the module";
      t.deliver();
      t.clock.advance(0.1);
    }
  }
  // Like run(), while the tool's cyclic frame is on: each cycle waits until the module has heard
  // one more frame of it (it is sent in real time), so the module never misses its command.
  void run_with_control(int cycles) {
    for (int i = 0; i < cycles; ++i) {
      const uint64_t heard = module->frames_heard();
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (module->frames_heard() == heard) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the module heard no control frame";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      run(1);
    }
  }
  // The next HBCTRL1 frame the tool-side bus sees whose data differ from `before`.
  std::optional<canio::Message> next_control_frame(
      const std::optional<std::vector<uint8_t>>& differing_from = {}) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < limit) {
      auto f = tool.next(std::chrono::seconds(1));
      if (!f || f->arbitration_id != CONTROL_ID) continue;
      const std::vector<uint8_t> data(f->payload().begin(), f->payload().end());
      if (!differing_from || data != *differing_from) return f;
    }
    return std::nullopt;
  }
  std::map<std::string, double, std::less<>> decode_control(const canio::Message& f) const {
    return device->database()->message("HBCTRL1").decode_map(f.payload());
  }
  bool printed_in_red(const std::string& text) const {
    const std::string red = ansi_sgr(31);
    for (const auto& l : t.raw_console())
      if (l.find(text) != std::string::npos && l.find(red) != std::string::npos) return true;
    return false;
  }
  corvel::testing::TempDir folder;
  DeviceTestEngine t{folder.path()};
  Spy updates{*t.engine, device::data_signal};
  std::shared_ptr<HBridgeDevice> device;
  sim::test::ToolBus tool{channel_name()};
  std::shared_ptr<sim::ManualClock> module_clock = std::make_shared<sim::ManualClock>();
  sim::SimHost host{channel_name(), module_clock};
  std::shared_ptr<sim::SimHBridgeModule> module = std::make_shared<sim::SimHBridgeModule>(
      sim::SimHBridgeModule::Options{.data_folder = data_folder()});
};

TEST_F(HBridgeLiveTest, LiveValuesReachDeviceSignalsAndGoStaleWhenTheModuleFallsSilent) {
  open_bus();
  run(10);
  ASSERT_TRUE(t.deliver_until([&] {
    return device->signal_data().at("HBRT1.Hbridge1Temp")->last_update_time() > 0;
  })) << "HBRT1 comes once a second";
  Lines shown = t.line("device signals");
  ASSERT_EQ(shown.size(), device->signal_data().size());
  for (const auto& l : shown) EXPECT_EQ(l.find("stale"), std::string::npos) << l;
  EXPECT_EQ(*find_line(shown, "QNSTAT.StatLed"), "QNSTAT.StatLed green");
  EXPECT_EQ(*find_line(shown, "QNSTAT.ActiveFaultCode"), "QNSTAT.ActiveFaultCode FC_NONE");
  EXPECT_EQ(*find_line(shown, "QNSTAT.CtrlSA"), "QNSTAT.CtrlSA 39.0");
  EXPECT_EQ(*find_line(shown, "HBSTAT1.Hbridge2OperStatus"), "HBSTAT1.Hbridge2OperStatus Coast");
  const std::string volts = *find_line(shown, "QNSTAT.BattVoltage");
  EXPECT_TRUE(volts.ends_with(" V")) << volts;
  EXPECT_NEAR(std::stod(volts.substr(volts.find(' ') + 1)), module->state().supply_voltage, 0.002);
  EXPECT_TRUE(device->is_available());

  // Silent: 2.5 cycle times later the 100 ms messages are stale, HBRT1 (1 s) is not yet.
  module->set_fault("silent");
  t.clock.advance(0.26);
  shown = t.line("device signals");
  EXPECT_TRUE(find_line(shown, "QNSTAT.BattVoltage")->ends_with(" V stale"));
  EXPECT_TRUE(find_line(shown, "HBSTAT2.Hbridge4LimitSw")->ends_with(" stale"));
  EXPECT_FALSE(find_line(shown, "HBRT1.Hbridge1Temp")->ends_with(" stale"));
  EXPECT_FALSE(device->is_available());
  t.clock.advance(2.5);
  EXPECT_TRUE(find_line(t.line("device signals"), "HBRT1.Hbridge1Temp")->ends_with(" °C stale"));
}

TEST_F(HBridgeLiveTest, ShortFramesAndOtherModulesAreIgnored) {
  // A second module at 0xD1 with a closed limit switch on port 1; ours has it open.
  auto other = std::make_shared<sim::SimHBridgeModule>(sim::SimHBridgeModule::Options{
      .name = "other", .address = 0xD1, .data_folder = data_folder()});
  host.add(other);
  host.call([&] { other->set_limit_switch(1, true); });
  open_bus();
  run(3);
  EXPECT_EQ(*find_line(t.line("device signals"), "HBSTAT1.Hbridge1LimitSw"),
            "HBSTAT1.Hbridge1LimitSw 0.0");
  for (const auto& [origin, args] : updates.emissions()) EXPECT_EQ(origin, "hbridge");

  // Frames too short for their message: nothing is decoded, the values age.
  host.remove(*other);
  module->set_fault("short-frames");
  const size_t before = updates.count();
  for (int i = 0; i < 5; ++i) {
    module_clock->advance(CYCLE);
    host.call([] {});
  }
  // A full frame after the short ones marks the end of them on the bus.
  host.call([&] { module->set_fault(""); });
  module_clock->advance(CYCLE);
  host.call([] {});
  ASSERT_TRUE(t.deliver_until([&] { return updates.count() >= before + 3; }));
  EXPECT_EQ(updates.count(), before + 3) << "only the full frames were decoded";
}

TEST_F(HBridgeLiveTest, Port2ForwardChangesOnlyPort2AndTheModuleFollows) {
  open_bus();
  Lines out = t.line("hbridge control on");
  EXPECT_EQ(out, Lines{"H-bridge control on: HBCTRL1 0x10FFD027 every 100 ms"});
  auto first = next_control_frame();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_extended_id);
  for (const auto& [name, value] : decode_control(*first))
    EXPECT_EQ(value, 0.0) << name << ": Coast at 0 %";
  const std::vector<uint8_t> start(first->payload().begin(), first->payload().end());

  out = t.line("hbridge port 2 Forward 100");
  EXPECT_EQ(out, Lines{"Port 2: Forward 100.0 %"});
  auto changed = next_control_frame(start);
  ASSERT_TRUE(changed);
  auto before = decode_control(*first), after = decode_control(*changed);
  for (const auto& [name, value] : after) {
    SCOPED_TRACE(name);
    if (name == "Hbridge2DirCmd")
      EXPECT_EQ(value, 1.0);  // Forward
    else if (name == "Hbridge2DutyCmd")
      EXPECT_NEAR(value, 100.0, 1e-9);
    else
      EXPECT_EQ(value, before.at(name)) << "another port's signal changed";
  }

  run_with_control(8);
  EXPECT_GT(module->state().ports[1].current, 1.0) << "port 2 drives its load";
  EXPECT_EQ(module->state().ports[0].current, 0.0);
  const Lines shown = t.line("device signals");
  EXPECT_EQ(*find_line(shown, "HBSTAT1.Hbridge2OperStatus"), "HBSTAT1.Hbridge2OperStatus Forward");
  const std::string amps = *find_line(shown, "HBSTAT1.Hbridge2Current");
  EXPECT_NEAR(std::stod(amps.substr(amps.find(' ') + 1)), module->state().ports[1].current, 0.01)
      << amps;
  EXPECT_EQ(*find_line(shown, "QNSTAT.ComLed"), "QNSTAT.ComLed green")
      << "the module takes our commands";

  // Duty in steps of 0.1; any letter case for the direction.
  EXPECT_EQ(t.line("hbridge port 3 reverse 33.36"), Lines{"Port 3: Reverse 33.4 %"});
  auto third = next_control_frame(
      std::vector<uint8_t>(changed->payload().begin(), changed->payload().end()));
  ASSERT_TRUE(third);
  EXPECT_NEAR(decode_control(*third).at("Hbridge3DutyCmd"), 33.4, 1e-9);
  EXPECT_EQ(decode_control(*third).at("Hbridge2DirCmd"), 1.0);
}

TEST_F(HBridgeLiveTest, OffStopsTheFrameWithoutAFinalOne) {
  open_bus();
  t.line("hbridge control on");
  t.line("hbridge port 1 Brake 50");
  auto braking = next_control_frame(std::vector<uint8_t>(8, 0));
  ASSERT_TRUE(braking);
  EXPECT_EQ(t.line("hbridge control off"), Lines{"H-bridge control off"});
  // Every frame sent so far is on the tool's bus now; a marker from another bus comes after them.
  canio::VirtualBus marker_bus(channel_name());
  canio::Message marker;
  marker.arbitration_id = 0x1ABCDEF;
  marker.set_payload(std::vector<uint8_t>{1});
  marker_bus.send(marker);
  std::vector<canio::Message> control_frames;
  for (;;) {
    auto f = tool.next();
    ASSERT_TRUE(f);
    if (f->arbitration_id == marker.arbitration_id) break;
    if (f->arbitration_id == CONTROL_ID) control_frames.push_back(*f);
  }
  for (const auto& f : control_frames)
    EXPECT_EQ(decode_control(f).at("Hbridge1DirCmd"), 3.0)
        << "no frame after off, nor a final Coast one";
  EXPECT_EQ(t.line("hbridge"), Lines{"H-bridge control off"});
}

TEST_F(HBridgeLiveTest, ControlRefusesWithoutBusOrHBridgeDevice) {
  EXPECT_EQ(t.line("hbridge control on"), Lines{"No open CAN bus"});
  EXPECT_TRUE(printed_in_red("No open CAN bus"));
  EXPECT_EQ(t.line("hbridge port 1 Forward 10"), Lines{"H-bridge control is off"});
  EXPECT_TRUE(printed_in_red("H-bridge control is off"));
  open_bus();
  t.line("service device activate 0");  // the simulator
  EXPECT_EQ(t.line("hbridge control on"), Lines{"No active H-bridge device"});
  EXPECT_TRUE(printed_in_red("No active H-bridge device"));

  const struct {
    const char* line;
    const char* message;
  } syntax[] = {
      {"hbridge port 5 Forward 10",
       "Syntax error port: '5' cannot be converted to ranged_int: value must not be greater than "
       "4"},
      {"hbridge port 1 Sideways 10",
       "Syntax error port: 'Sideways' cannot be converted to direction: must be one of Coast, "
       "Forward, Reverse, Brake"},
      {"hbridge port 1 Forward 100.5", "Syntax error port: duty must lie between 0 and 100"},
      {"hbridge port 1 Forward", "Syntax error port: Required arguments not provdied"},
      {"hbridge control maybe", "Syntax error control: state must be one of on, off"},
  };
  for (const auto& c : syntax) {
    SCOPED_TRACE(c.line);
    const Lines out = t.line(c.line);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.message);
  }
  // Control never started.
  const auto said = t.raw_console();
  EXPECT_TRUE(std::none_of(said.begin(), said.end(), [](const std::string& l) {
    return l.find("control on:") != std::string::npos;
  }));
}

TEST_F(HBridgeLiveTest, ControlGoesOffWhenItsTargetGoesAway) {
  const struct {
    const char* what;
    std::function<void(DeviceTestEngine&)> act;
    const char* message;  // printed on the console
  } cases[] = {
      {"the bus disconnects", [](DeviceTestEngine& e) { e.line("can stop"); },
       "H-bridge control off: CAN bus can/0 disconnected"},
      {"another device becomes active",
       [](DeviceTestEngine& e) { e.line("device add simulator_info"); },
       "H-bridge control off: device Simulator is active now"},
      {"the device manager changes the address",
       [](DeviceTestEngine& e) {
         e.engine->emit(device::address_changed, "devices", int64_t{209});
         e.deliver();
       },
       "H-bridge control off: the device address changed to 209"},
      {"the address is set and a port changed",
       [](DeviceTestEngine& e) {
         e.line("set -p hbridge address 209");
         e.line("hbridge port 1 Forward 10");
       },
       "H-bridge control went off: the device address changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.line("service device activate 1");
    t.line("set -p hbridge address 208");
    open_bus();
    ASSERT_EQ(t.line("hbridge control on"),
              Lines{"H-bridge control on: HBCTRL1 0x10FFD027 every 100 ms"});
    const size_t from = t.console_size();
    c.act(t);
    const Lines said = t.console_since(from);
    EXPECT_NE(std::find(said.begin(), said.end(), c.message), said.end());
    EXPECT_EQ(t.line("hbridge"), Lines{"H-bridge control off"});
  }
}

TEST_F(HBridgeLiveTest, TheIdentifierCarriesTheJ1939AddressAndPriority) {
  open_bus();
  // The J1939 service's context, when there is one, holds its settings.
  auto j1939 = t.engine->get_context("j1939/0");
  j1939->set_attr("address", Value(40));
  j1939->set_attr("tx_priority", Value(6));
  EXPECT_EQ(t.line("hbridge control on"),
            Lines{"H-bridge control on: HBCTRL1 0x18FFD028 every 100 ms"});
  auto f = tool.next();
  while (f && f->arbitration_id != 0x18FFD028) f = tool.next();
  ASSERT_TRUE(f);
}

TEST(ControlIdentifier, IsBuiltFromTheDatabaseIdentifierAndTheAddresses) {
  const struct {
    uint32_t database_id;
    int64_t source, destination, priority;
    uint32_t id;
  } cases[] = {
      {0x18FFD0F9, 39, 208, 4, 0x10FFD027},  // the module's HBCTRL1, the defaults
      {0x18FFD0F9, 0x27, 0xD1, 7, 0x1CFFD127},
      {0x1BEF0000, 0x80, 0x00, 0, 0x03EF0080},  // data page and PDU format kept, priority replaced
      {0x18FFD0F9, 0x127, 0x1D0, 12, 0x10FFD027},  // out-of-range inputs masked to their fields
  };
  for (const auto& c : cases)
    EXPECT_EQ(control_identifier(c.database_id, c.source, c.destination, c.priority), c.id);
}

TEST(ToolAddressing, ComesFromTheJ1939SectionWhenNoServiceHoldsIt) {
  corvel::testing::TempDir folder;
  DeviceTestEngine t(folder.path());
  EXPECT_EQ(tool_addressing(*t.engine).address, 39);
  EXPECT_EQ(tool_addressing(*t.engine).tx_priority, 4);
  t.store("j1939/0", "address", Value(41));
  t.store("j1939/0", "tx_priority", Value("high"));  // not a number: the default
  EXPECT_EQ(tool_addressing(*t.engine).address, 41);
  EXPECT_EQ(tool_addressing(*t.engine).tx_priority, 4);
  EXPECT_FALSE(t.engine->has_context("j1939/0")) << "reading makes no context";
}

}  // namespace
}  // namespace corvel::hbridge
