// The simulated H-bridge module on a real virtual channel with a hand-driven clock, seen from the
// tool's side: its frames are decoded with the module's own CAN database and its port commands are
// encoded with it, as the H-bridge device service does.
#include "sim/sim_hbridge_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "candb/errors.h"
#include "hbridge/fault.h"
#include "sim/sim_host.h"
#include "tool_bus.h"

namespace corvel::sim {
namespace {

using test::ToolBus;

// The module's source address in every frame it sends, and the tool's, which the module starts out
// obeying.
constexpr int MODULE = 0xD0;
constexpr int TOOL = 39;
// One 100 ms cycle, and a microsecond more so that float sums of the steps never fall short of a
// timer's due time.
constexpr double CYCLE = 0.1 + 1e-6;

// Holds the module's CAN database 58207.dbc and the rest of its data; a missing folder makes the
// module's constructor throw.
std::filesystem::path data_folder() {
  return std::filesystem::path(CORVEL_DATA_DIR) / "hbridge";
}

// Each test gets its own channel, so frames from one test's bench never reach another's.
std::string channel_name() {
  return std::string("hbsim_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// What the tool decoded from the frames of one message.
struct Decoded {
  // std::less<> lets lookups take string views without building a std::string.
  std::map<std::string, double, std::less<>> values;
  std::map<std::string, std::string, std::less<>> labels;  // value-table labels where there are any
};

// Direction is a value-table label such as "Forward"; the tests treat duty 100 as full: about 20 A
// from 24 V, so 50 in reverse gives -10 A and 40 gives 8 A.
struct PortCommand {
  std::string direction;
  double duty;
};

class SimHBridgeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add(module);
    host.call([] {});  // started: its timers count from now
  }

  // An HBCTRL1 frame as the tool builds it: the database's PDU format, the module as destination,
  // the sender as source, priority 6.
  canio::Message control(const std::array<PortCommand, 4>& ports, int source = TOOL,
                         int destination = MODULE) const {
    const candb::Message& m = db.message("HBCTRL1");
    std::map<std::string, candb::SignalValue, std::less<>> values;
    for (int i = 0; i < 4; ++i) {
      values["Hbridge" + std::to_string(i + 1) + "DirCmd"] = ports[i].direction;
      values["Hbridge" + std::to_string(i + 1) + "DutyCmd"] = ports[i].duty;
    }
    canio::Message f;
    // Priority 6 goes to bits 26 to 28, bits 16 to 25 come from the database's identifier, then
    // destination and source; to 0xD0 from 39 the low sixteen bits are 0xD027.
    f.arbitration_id = (6u << 26) | (m.frame_id() & 0x3FF0000) | (destination << 8) | source;
    f.set_payload(m.encode(values));
    return f;
  }
  // Only port 2 gets the command; ports 1, 3 and 4 are told to coast at zero duty.
  static std::array<PortCommand, 4> port2(std::string direction, double duty) {
    return {{{"Coast", 0}, {std::move(direction), duty}, {"Coast", 0}, {"Coast", 0}}};
  }

  // Sends frames from the tool and returns once the module has heard them all.
  void tell(std::initializer_list<canio::Message> frames) {
    // Counting from the frames heard so far lets calls repeat; a failing ASSERT_LT leaves only
    // this helper, and the test goes on with the module still behind.
    const uint64_t target = module->frames_heard() + frames.size();
    for (const auto& f : frames) tool.send(f);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (module->frames_heard() < target) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the module did not hear the tool";
      host.call([] {});
    }
  }

  // Runs `cycles` cycles of 100 ms, sending `command` from the tool at the start of each (as the
  // tool's periodic send does), and keeps the last decoded frame of each message.
  void run(int cycles, std::optional<canio::Message> command = std::nullopt) {
    for (int i = 0; i < cycles; ++i) {
      // Without a command the tool stays silent for the cycle, which is how the tests let the
      // control timeout run.
      if (command) tell({*command});
      clock->advance(CYCLE);
      host.call([] {});
      // Draining after every cycle keeps only the frames of that cycle, so counts reflect how
      // often each message came.
      for (const auto& f : tool.drain()) record(f);
    }
  }

  void record(const canio::Message& f) {
    const candb::Message* m = db.find_message_by_id(f.arbitration_id);
    // Address claims and other frames unknown to the database are neither checked nor counted.
    if (!m) return;  // J1939 network management (the address claim at start)
    EXPECT_EQ(f.arbitration_id & 0xFF, static_cast<uint32_t>(MODULE));
    EXPECT_EQ((f.arbitration_id >> 26) & 7, 6u) << "the database's priority";
    Decoded& d = last[m->name()];
    // Emptied first, so a signal missing from the newest frame does not keep an older value.
    d = {};
    for (const auto& [name, value] : m->decode_map(f.payload())) {
      d.values[name] = value;
      // A label is kept only where the value, cut to an integer, has one in the signal's value
      // table.
      if (const std::string* label = m->signal(name).label(static_cast<int64_t>(value)))
        d.labels[name] = *label;
    }
    ++counts[m->name()];
  }

  // Both throw std::out_of_range when the message has not been seen yet or the signal has no
  // label, which the test reports as an error.
  double value(const std::string& message, const std::string& signal) {
    return last.at(message).values.at(signal);
  }
  std::string label(const std::string& message, const std::string& signal) {
    return last.at(message).labels.at(signal);
  }

  const candb::Database db = candb::load_dbc_file(data_folder() / "58207.dbc", 0xFFFF00);
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ToolBus tool{channel_name()};
  SimHost host{channel_name(), clock};
  std::shared_ptr<SimHBridgeModule> module =
      std::make_shared<SimHBridgeModule>(SimHBridgeModule::Options{.data_folder = data_folder()});
  // Newest decoded frame by message name; counts grows with every frame and is cleared by the
  // tests that count per cycle.
  std::map<std::string, Decoded> last;
  std::map<std::string, int> counts;
};

TEST_F(SimHBridgeModuleTest, SendsEachStatusMessageAtItsCycleTimeWithPlausibleValues) {
  // Counts are cleared each cycle, so HBRT1's once-a-second send shows at cycles 10 and 20 only.
  for (int cycle = 1; cycle <= 20; ++cycle) {
    counts.clear();
    run(1);
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    EXPECT_EQ(counts["QNSTAT"], 1);
    EXPECT_EQ(counts["HBSTAT1"], 1);
    EXPECT_EQ(counts["HBSTAT2"], 1);
    EXPECT_EQ(counts["HBRT1"], cycle % 10 == 0 ? 1 : 0) << "once a second";
  }
  EXPECT_NEAR(value("QNSTAT", "BattVoltage"), 24.0, 0.1);
  EXPECT_NEAR(value("QNSTAT", "SysTemp"), 31.0, 3.0);
  EXPECT_LT(value("QNSTAT", "TotalCurrent"), 1.0);
  EXPECT_EQ(value("QNSTAT", "CtrlSA"), TOOL);
  EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), "FC_NONE");
  EXPECT_EQ(label("QNSTAT", "ActiveFaultFailureMode"), "FM_NONE");
  EXPECT_EQ(label("QNSTAT", "StatLed"), "green");
  EXPECT_EQ(label("QNSTAT", "ComLed"), "off") << "no controller yet";
  for (int port = 1; port <= 4; ++port) {
    const std::string p = "Hbridge" + std::to_string(port);
    const std::string stat = port <= 2 ? "HBSTAT1" : "HBSTAT2";
    EXPECT_EQ(value(stat, p + "Current"), 0.0) << p;
    EXPECT_EQ(label(stat, p + "OperStatus"), "Coast") << p;
    EXPECT_EQ(label(stat, p + "LedStat"), "off") << p;
    EXPECT_NEAR(value("HBRT1", p + "Temp"), 27.0, 1.0) << p;
  }
}

TEST_F(SimHBridgeModuleTest, SupplyNoiseIsSeededAndCarriedIntoTheFrames) {
  std::vector<double> voltages;
  for (int i = 0; i < 10; ++i) {
    run(1);
    voltages.push_back(value("QNSTAT", "BattVoltage"));
  }
  EXPECT_GT(*std::max_element(voltages.begin(), voltages.end()),
            *std::min_element(voltages.begin(), voltages.end()))
      << "the supply carries noise";

  // A second module with the same seed on its own bench gives the same values.
  auto clock2 = std::make_shared<ManualClock>();
  // The second bench has its own channel and clock; its module is started by the host call below,
  // as SetUp starts the first, so the ten cycles line up.
  ToolBus tool2(channel_name() + "2");
  SimHost host2(channel_name() + "2", clock2);
  host2.add(
      std::make_shared<SimHBridgeModule>(SimHBridgeModule::Options{.data_folder = data_folder()}));
  host2.call([] {});
  std::vector<double> again;
  for (int i = 0; i < 10; ++i) {
    clock2->advance(CYCLE);
    host2.call([] {});
    for (const auto& f : tool2.drain())
      if (auto* m = db.find_message_by_id(f.arbitration_id); m && m->name() == "QNSTAT")
        again.push_back(db.message("QNSTAT").decode_map(f.payload()).at("BattVoltage"));
  }
  // Exact equality: the same seed must give the same noise, cycle by cycle.
  EXPECT_EQ(again, voltages);
}

TEST_F(SimHBridgeModuleTest, PortFollowsTheToolsCommandAndIgnoresOtherFrames) {
  const auto forward = control(port2("Forward", 100));
  auto short_frame = forward;
  short_frame.dlc = 4;
  const struct {
    const char* what;
    canio::Message frame;
  } ignored[] = {
      {"another source", control(port2("Forward", 100), 0x40)},
      {"another module", control(port2("Forward", 100), TOOL, MODULE + 1)},
      {"too short", short_frame},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.what);
    run(3, c.frame);
    EXPECT_EQ(value("HBSTAT1", "Hbridge2Current"), 0.0);
    EXPECT_EQ(label("HBSTAT1", "Hbridge2OperStatus"), "Coast");
    EXPECT_EQ(label("QNSTAT", "ComLed"), "off");
  }

  run(3, forward);
  EXPECT_EQ(label("HBSTAT1", "Hbridge2OperStatus"), "Forward");
  // Full duty on a 24 V supply settles near 24 / 1.2 = 20 A within the three cycles.
  EXPECT_NEAR(value("HBSTAT1", "Hbridge2Current"), 24.0 / 1.2, 0.5)
      << "full duty within a few cycles";
  EXPECT_EQ(label("HBSTAT1", "Hbridge2LedStat"), "green");
  EXPECT_EQ(label("QNSTAT", "ComLed"), "green");
  EXPECT_NEAR(value("QNSTAT", "TotalCurrent"), 20.0, 0.6);
  EXPECT_LT(value("QNSTAT", "BattVoltage"), 23.8) << "the supply sags under load";
  for (auto [stat, port] :
       {std::pair{"HBSTAT1", "Hbridge1"}, {"HBSTAT2", "Hbridge3"}, {"HBSTAT2", "Hbridge4"}}) {
    EXPECT_EQ(value(stat, std::string(port) + "Current"), 0.0) << port;
    EXPECT_EQ(label(stat, std::string(port) + "OperStatus"), "Coast") << port;
  }

  run(5, control(port2("Reverse", 50)));
  EXPECT_EQ(label("HBSTAT1", "Hbridge2OperStatus"), "Reverse");
  EXPECT_NEAR(value("HBSTAT1", "Hbridge2Current"), -10.0, 0.5);

  // The controller falls silent: the outputs stop and the module says why.
  run(8);
  EXPECT_EQ(label("HBSTAT1", "Hbridge2OperStatus"), "Coast");
  EXPECT_EQ(value("HBSTAT1", "Hbridge2Current"), 0.0);
  EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), "FC_COMM_CONTROL");
  EXPECT_EQ(label("QNSTAT", "ActiveFaultFailureMode"), "FM_TIMEOUT");
  EXPECT_EQ(label("QNSTAT", "ComLed"), "yellow");
}

TEST_F(SimHBridgeModuleTest, FullDutyForMoreThanFiveSecondsTripsThePort) {
  const auto full = control(port2("Forward", 100));
  // Ten cycles, 1.0 s at full duty, give the reference temperatures.
  run(10, full);
  const double warm = value("HBRT1", "Hbridge2Temp");
  const double cold = value("HBRT1", "Hbridge1Temp");
  // 1.0 + 3.8 s is 4.8 s: still under the five-second limit, so no fault yet.
  run(38, full);  // 4.8 s at full duty
  EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), "FC_NONE");
  EXPECT_GT(value("HBRT1", "Hbridge2Temp"), warm + 5.0)
      << "the output stage warms with the current";
  EXPECT_NEAR(value("HBRT1", "Hbridge1Temp"), cold, 0.1) << "an idle port stays cool";
  EXPECT_GT(value("QNSTAT", "SysTemp"), 31.0);

  // Five more cycles bring the total to 5.3 s, past the limit, and the port trips.
  run(5, full);  // 5.3 s
  EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), "FC_IO_OUTPUT_FAULT");
  EXPECT_EQ(label("QNSTAT", "ActiveFaultFailureMode"), "FM_CURRENT_WARN_HIGH");
  EXPECT_EQ(label("QNSTAT", "StatLed"), "red");
  EXPECT_EQ(label("HBSTAT1", "Hbridge2LedStat"), "red");
  EXPECT_EQ(label("HBSTAT1", "Hbridge2OperStatus"), "Coast");
  EXPECT_EQ(value("HBSTAT1", "Hbridge2Current"), 0.0);
  const hbridge::FaultRecord newest(
      module->objects().get(130, 0).value_or(std::vector<uint8_t>(16)));
  EXPECT_EQ(newest.code_text() + "/" + newest.mode_text(),
            "FC_IO_OUTPUT_FAULT/FM_CURRENT_WARN_HIGH");
  EXPECT_EQ(newest.instance(), 2u) << "recorded with its port";
  // The counter reads 1, low byte first.
  EXPECT_EQ(module->objects().get(255, 5), (std::vector<uint8_t>{1, 0})) << "port 2's trip counter";

  run(3, full);
  EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), "FC_IO_OUTPUT_FAULT")
      << "held while still commanded";
  // Two cycles of coast clear the trip; the 40% command after it gives 0.4 x 20 = 8 A.
  run(2, control(port2("Coast", 0)));
  EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), "FC_NONE") << "commanding the port off re-arms it";
  run(5, control(port2("Forward", 40)));
  EXPECT_NEAR(value("HBSTAT1", "Hbridge2Current"), 8.0, 0.3);
}

TEST_F(SimHBridgeModuleTest, NamedFaults) {
  const struct {
    const char* fault;
    const char* code;
    const char* mode;
  } cases[] = {
      {"overcurrent", "FC_IO_OUTPUT_FAULT", "FM_CURRENT_CRITICAL_HIGH"},
      {"undervoltage", "FC_SYS_VSUPPLY", "FM_VOLTAGE_WARN_LOW"},
      {"overvoltage", "FC_SYS_VSUPPLY", "FM_VOLTAGE_WARN_HIGH"},
      {"overtemperature", "FC_SYS_TEMP", "FM_TEMPERATURE_CRITICAL_HIGH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    module->set_fault(c.fault);
    run(2);
    EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), c.code);
    EXPECT_EQ(label("QNSTAT", "ActiveFaultFailureMode"), c.mode);
    module->set_fault("");
    // 150 cycles, 15 s, let each fault clear before the next case starts.
    run(150);  // an overheated board takes seconds to cool below its warning level
    EXPECT_EQ(label("QNSTAT", "ActiveFaultCode"), "FC_NONE");
  }

  module->set_fault("silent");
  counts.clear();
  run(20);
  // Nothing in counts at all, not even an empty entry, since record runs only for frames that
  // arrive.
  EXPECT_TRUE(counts.empty()) << "a silent module sends nothing";
  module->set_fault("");
  run(1);
  EXPECT_EQ(counts["QNSTAT"], 1) << "and speaks again when the fault is cleared";

  module->set_fault("short-frames");
  // One cycle is enough: QNSTAT, HBSTAT1 and HBSTAT2 each come every cycle, giving the three
  // frames checked below.
  clock->advance(CYCLE);
  host.call([] {});
  auto frames = tool.drain();
  ASSERT_GE(frames.size(), 3u);
  for (const auto& f : frames) EXPECT_EQ(f.dlc, 4) << std::hex << f.arbitration_id;
}

TEST(SimHBridgeModule, MissingDatabaseIsTheLoadersError) {
  try {
    SimHBridgeModule module(SimHBridgeModule::Options{.data_folder = "/nonexistent"});
    ADD_FAILURE() << "built without a database";
  } catch (const candb::DbcError& e) {
    // The error names the full database path, built from the data folder given.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/58207.dbc"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace corvel::sim
