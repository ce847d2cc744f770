// Our copy of the H-bridge module's CAN database, read as the device service and the control pane
// read it: with the identifier mask 0xFFFF00.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "candb/database.h"
#include "candb/errors.h"

namespace corvel::candb {
namespace {

// Loads the module's DBC file once, in strict mode and with the 0xFFFF00 mask, and checks what
// other code depends on: senders and cycle times, the full set of signals and their units,
// value-table labels, lookup of status and control frames under other priorities and addresses,
// and encode/decode round trips. module_db() keeps the database in a function-local static, so
// every test shares one load, and a load error surfaces in whichever test runs first.
constexpr uint32_t module_mask = 0xFFFF00;

// The static is built on the first call only, and C++ guarantees a single initialisation even
// across threads; CORVEL_DATA_DIR must expand to a string literal so it joins the relative path.
const Database& module_db() {
  // Our own file: any oddity in it is a mistake to fix, not to read around.
  static const Database db = load_dbc_file(CORVEL_DATA_DIR "/hbridge/58207.dbc", module_mask, DbcMode::strict);
  return db;
}

TEST(ModuleDatabase, HasTheMessagesWithSendersAndCycleTimes) {
  const auto& db = module_db();
  struct Row {
    const char* name;
    const char* sender;
    std::optional<int> cycle;
  };
  // Each row pairs a message with its only sender and its cycle_time(); std::nullopt for HBCTRL1
  // means the file gives it no cycle time, which compares equal to an empty optional.
  for (const Row& row : {Row{"QNSTAT", "Device", 100}, Row{"HBRT1", "Device", 1000}, Row{"HBSTAT1", "Device", 100},
                         Row{"HBSTAT2", "Device", 100}, Row{"HBCTRL1", "Tool", std::nullopt}}) {
    SCOPED_TRACE(row.name);
    const Message& m = db.message(row.name);
    EXPECT_EQ(m.senders(), std::vector<std::string>{row.sender});
    EXPECT_EQ(m.cycle_time(), row.cycle);
    EXPECT_TRUE(m.is_extended());
    EXPECT_EQ(m.length(), 8u);
    // comment() must be non-empty for the message and, in the loop, for each signal; the signal
    // name is streamed so a failure says which one lacks text.
    EXPECT_FALSE(m.comment().empty());
    for (const auto& s : m.signals()) EXPECT_FALSE(s.comment().empty()) << s.name();
  }
}

// Comparing signals().size() with the expected list, together with finding each expected name,
// rules out extra signals as well as missing ones.
TEST(ModuleDatabase, HasEverySignalTheDeviceAndPanesUse) {
  const auto& db = module_db();
  const std::map<std::string, std::vector<std::string>> expected{
      {"QNSTAT", {"StatLed", "ComLed", "ActiveFaultCode", "ActiveFaultFailureMode", "BattVoltage", "SysTemp",
                  "TotalCurrent", "CtrlSA"}},
      {"HBRT1", {"Hbridge1Temp", "Hbridge2Temp", "Hbridge3Temp", "Hbridge4Temp"}},
      {"HBSTAT1", {"Hbridge1OperStatus", "Hbridge2OperStatus", "Hbridge1Current", "Hbridge2Current",
                   "Hbridge1LedStat", "Hbridge2LedStat", "Hbridge1LimitSw", "Hbridge2LimitSw"}},
      {"HBSTAT2", {"Hbridge3OperStatus", "Hbridge4OperStatus", "Hbridge3Current", "Hbridge4Current",
                   "Hbridge3LedStat", "Hbridge4LedStat", "Hbridge3LimitSw", "Hbridge4LimitSw"}},
      {"HBCTRL1", {"Hbridge1DirCmd", "Hbridge2DirCmd", "Hbridge3DirCmd", "Hbridge4DirCmd", "Hbridge1DutyCmd",
                   "Hbridge2DutyCmd", "Hbridge3DutyCmd", "Hbridge4DutyCmd"}}};
  for (const auto& [message, signals] : expected) {
    EXPECT_EQ(db.message(message).signals().size(), signals.size()) << message;
    for (const auto& s : signals) EXPECT_NE(db.message(message).find_signal(s), nullptr) << message << "." << s;
  }
  EXPECT_EQ(db.message("QNSTAT").signal("BattVoltage").unit(), "V");
  // The degree sign is written as a universal character name, so the unit read from the file must
  // equal that encoded string byte for byte.
  EXPECT_EQ(db.message("QNSTAT").signal("SysTemp").unit(), "\u00B0C");
  EXPECT_EQ(db.message("QNSTAT").signal("TotalCurrent").unit(), "A");
  EXPECT_EQ(db.message("HBRT1").signal("Hbridge3Temp").unit(), "\u00B0C");
  EXPECT_EQ(db.message("HBSTAT2").signal("Hbridge4Current").unit(), "A");
  EXPECT_EQ(db.message("HBCTRL1").signal("Hbridge2DutyCmd").unit(), "%");
}

// Collects only the label text of each value-table entry, so raw values are ignored and repeated
// labels count once; the tests compare label sets, not numbering.
std::set<std::string> labels(const Signal& s) {
  std::set<std::string> out;
  for (const auto& [raw, label] : s.value_table()) out.insert(label);
  return out;
}

TEST(ModuleDatabase, ValueTablesCarryTheLabelsThePanesRelyOn) {
  const auto& db = module_db();
  const std::set<std::string> directions{"Coast", "Forward", "Reverse", "Brake"};
  // Ports 1 and 2 live in HBSTAT1 and ports 3 and 4 in HBSTAT2, while all four direction commands
  // are in HBCTRL1.
  for (int port = 1; port <= 4; ++port) {
    const std::string status = port <= 2 ? "HBSTAT1" : "HBSTAT2";
    EXPECT_EQ(labels(db.message(status).signal("Hbridge" + std::to_string(port) + "OperStatus")), directions);
    EXPECT_EQ(labels(db.message("HBCTRL1").signal("Hbridge" + std::to_string(port) + "DirCmd")), directions);
    const auto led = labels(db.message(status).signal("Hbridge" + std::to_string(port) + "LedStat"));
    // The LED tables must include green, red and off but may hold other labels, unlike the exact
    // direction sets.
    EXPECT_TRUE(led.count("green") && led.count("red") && led.count("off"));
  }
  const auto led = labels(db.message("QNSTAT").signal("StatLed"));
  for (const char* label : {"off", "not available", "error", "green", "yellow", "red"}) EXPECT_TRUE(led.count(label)) << label;
  // ComLed's labels must equal StatLed's whole set, including any labels beyond the six listed.
  EXPECT_EQ(labels(db.message("QNSTAT").signal("ComLed")), led);
  const Signal& code = db.message("QNSTAT").signal("ActiveFaultCode");
  // The sizes pin the whole tables, and the labels at raw values 194, 23 and 255 must exist
  // because label() is dereferenced.
  EXPECT_EQ(code.value_table().size(), 16u);
  EXPECT_EQ(*code.label(194), "FC_COMM_ADDR");
  const Signal& mode = db.message("QNSTAT").signal("ActiveFaultFailureMode");
  EXPECT_EQ(mode.value_table().size(), 29u);
  EXPECT_EQ(*mode.label(23), "FM_COMM_EXTERNAL");
  EXPECT_EQ(*mode.label(255), "FM_UNKNOWN");
}

TEST(ModuleDatabase, StatusFrameFromAnyPriorityDecodes) {
  const auto& db = module_db();
  // Priority 3 instead of 6, source 0xD0: still QNSTAT.
  const Message* m = db.find_message_by_id(0x0CFF10D0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name(), "QNSTAT");
  // green/off, FC_SYS_VSUPPLY, FM_VOLTAGE_WARN_HIGH, control SA 0x27, 13.8 V, 25 °C, 12.5 A
  const std::vector<uint8_t> data{0x01, 0x44, 0x09, 0x27, 0xE8, 0x35, 65, 25};
  // decode_map turns the 8 data bytes into physical values keyed by signal name; value-table
  // signals come back as their raw numbers.
  const auto values = m->decode_map(data);
  EXPECT_EQ(values.at("StatLed"), 1);
  EXPECT_EQ(values.at("ComLed"), 0);
  EXPECT_EQ(values.at("ActiveFaultCode"), 0x44);
  EXPECT_EQ(values.at("ActiveFaultFailureMode"), 9);
  EXPECT_EQ(values.at("CtrlSA"), 0x27);
  EXPECT_NEAR(values.at("BattVoltage"), 13.8, 1e-9);
  EXPECT_EQ(values.at("SysTemp"), 25);
  EXPECT_EQ(values.at("TotalCurrent"), 12.5);
  // A 4-byte span is shorter than the 8-byte message, and decode throws DecodeError for it.
  EXPECT_THROW(m->decode(std::span(data).first(4)), DecodeError);
}

TEST(ModuleDatabase, ControlFrameIdentifierAndRoundTrip) {
  const auto& db = module_db();
  const Message& ctrl = db.message("HBCTRL1");
  // The top 16 bits of HBCTRL1's identifier are 0x18FF: priority bits 26 to 28 hold 6 and bits 16
  // to 23 hold 0xFF.
  EXPECT_EQ(ctrl.frame_id() & 0xFFFF0000u, 0x18FF0000u);
  // The control pane's identifier: PDU format bits, our address 0x27, the device 0xD0 as
  // destination, priority 4.
  const uint32_t id = (ctrl.frame_id() & 0x3FF0000) | 0x27 | (0xD0 << 8) | (4u << 26);
  EXPECT_EQ(id, 0x10FFD027u);
  EXPECT_EQ(db.find_message_by_id(id), &ctrl);

  // A SignalValue holds either a label or a physical number; std::less<> lets the map be searched
  // with string views as well as strings.
  std::map<std::string, SignalValue, std::less<>> values{
      {"Hbridge1DirCmd", std::string("Forward")}, {"Hbridge2DirCmd", std::string("Brake")},
      {"Hbridge3DirCmd", std::string("Coast")},   {"Hbridge4DirCmd", std::string("Reverse")},
      {"Hbridge1DutyCmd", 12.3},                  {"Hbridge2DutyCmd", 100.0},
      {"Hbridge3DutyCmd", 0.0},                   {"Hbridge4DutyCmd", 99.9}};
  const auto data = ctrl.encode(values);
  const auto decoded = ctrl.decode_map(data);
  // Forward, Brake and Reverse come back as raw values 1, 3 and 2, so encode mapped the labels
  // through HBCTRL1's value tables.
  EXPECT_EQ(decoded.at("Hbridge1DirCmd"), 1);
  EXPECT_EQ(decoded.at("Hbridge2DirCmd"), 3);
  EXPECT_EQ(decoded.at("Hbridge4DirCmd"), 2);
  EXPECT_NEAR(decoded.at("Hbridge1DutyCmd"), 12.3, 1e-9);
  EXPECT_NEAR(decoded.at("Hbridge2DutyCmd"), 100.0, 1e-9);
  EXPECT_NEAR(decoded.at("Hbridge4DutyCmd"), 99.9, 1e-9);

  // Changing one port re-encodes only that port's bits.
  values["Hbridge2DutyCmd"] = 0.0;
  // Re-encodes the whole map with one value changed; every other decoded value, direction commands
  // included, must equal the first round trip.
  const auto changed = ctrl.encode(values);
  const auto after = ctrl.decode_map(changed);
  for (const auto& [name, value] : decoded) {
    if (name == "Hbridge2DutyCmd") continue;
    EXPECT_NEAR(after.at(name), value, 1e-9) << name;
  }
  EXPECT_EQ(after.at("Hbridge2DutyCmd"), 0.0);
}

}  // namespace
}  // namespace corvel::candb
