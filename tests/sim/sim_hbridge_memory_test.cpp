// The simulated H-bridge module's parameter objects through memory access, on a real virtual
// channel in real time, against a J1939 tool built from the value library: what a configuration
// read finds, writes that change the module's behaviour, read-only objects, clearing the fault
// history; and the history recording a fault as it happens.
#include <gtest/gtest.h>

#include "hbridge/fault.h"
#include "j1939/memaccess/dm16.h"
#include "j1939_tool.h"
#include "sim/sim_hbridge_module.h"
#include "sim/sim_host.h"

namespace corvel::sim {
namespace {

using namespace corvel::j1939;
using test::J1939Tool;
using Bytes = std::vector<uint8_t>;

// The module answers memory access at 0xD0; the tool sends from 39, which is also the module's
// control source address when it starts, as the first read below shows.
constexpr int MODULE = 0xD0;
constexpr int TOOL = 39;

std::string channel() {
  return std::string("hbmem_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::string as_text(const Bytes& b) {
  return {b.begin(), b.end()};
}

// SetUp waits for the module's address claim, so every request in a test goes to a module that
// already holds its address.
class SimHBridgeMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add(module);
    ASSERT_TRUE(tool.wait_for(from_module(J1939_PF_ADDRESS_CLAIMED)));
  }

  static std::function<bool(const PDU&)> from_module(int pf) {
    return [pf](const PDU& p) { return p.pf() == pf && p.sa() == MODULE; };
  }

  // The object number travels as the pointer and the space as the pointer extension; every request
  // uses key 7 and, unless given, a length of one.
  void dm14(DM14Command command, int space, uint32_t object, int length = 1) {
    tool.send(DM14({.device_address = MODULE,
                    .tool_address = TOOL,
                    .command = command,
                    .pointer = object,
                    .pointer_extension = space,
                    .length = length,
                    .key = 7}));
  }

  // Nothing when no DM15 arrives before the tool's wait ends; otherwise the decoded frame,
  // whatever its status.
  std::optional<DM15> next_dm15() {
    auto pdu = tool.wait_for(from_module(J1939_PF_DM15));
    if (!pdu) return std::nullopt;
    return DM15::from_pdu(*pdu);
  }

  // A whole read as the tool does it; nothing when the module refuses.
  std::optional<Bytes> read(int space, uint32_t object) {
    dm14(DM14Command::READ, space, object);
    auto proceed = next_dm15();
    if (!proceed || proceed->status() != DM15Status::PROCEED) return std::nullopt;
    auto data = tool.wait_for(from_module(J1939_PF_DM16));
    if (!data) return std::nullopt;
    auto value = dm16_received_data(
        data->data(), data->is_tp() ? DM16Framing::MULTI_PACKET : DM16Framing::SINGLE_FRAME);
    EXPECT_EQ(next_dm15()->status(), DM15Status::OPERATION_COMPLETED);
    dm14(DM14Command::OPERATION_COMPLETE, space, object);
    return value;
  }

  // An integer write as the tool does it; the module's last answer.
  std::optional<DM15> write(int space, uint32_t object, uint32_t value) {
    dm14(DM14Command::WRITE, space, object);
    auto proceed = next_dm15();
    if (!proceed || proceed->status() != DM15Status::PROCEED) return proceed;
    const auto payload = dm16_integer_payload(value);
    tool.send(PDU({.data = payload,
                   .sa = TOOL,
                   .pf = J1939_PF_DM16,
                   .ps = MODULE,
                   .priority = Priority::LOWEST,
                   .is_rx = false}));
    auto done = next_dm15();
    dm14(DM14Command::OPERATION_COMPLETE, space, object);
    return done;
  }

  J1939Tool tool{channel(), TOOL};
  SimHost host{channel()};
  std::shared_ptr<SimHBridgeModule> module = std::make_shared<SimHBridgeModule>(
      SimHBridgeModule::Options{.data_folder = std::filesystem::path(CORVEL_DATA_DIR) / "hbridge"});
};

TEST_F(SimHBridgeMemoryTest, ReadsFindTheModulesParametersInTheirOwnWidths) {
  EXPECT_EQ(read(129, 3), (Bytes{TOOL})) << "control source address, UINT8";
  // 500 is 0x01F4, sent low byte first.
  EXPECT_EQ(read(129, 2), (Bytes{0xF4, 0x01})) << "command timeout 500 ms, UINT16";
  EXPECT_EQ(read(201, 8), (Bytes{0})) << "invert direction, BOOL";
  EXPECT_EQ(as_text(read(128, 0).value_or(Bytes{})), "58207 4-channel H-Bridge") << "by RTS/CTS";
  EXPECT_EQ(as_text(read(128, 2).value_or(Bytes{})), "HB2304-8207");

  const auto hours = read(255, 1);
  ASSERT_TRUE(hours && hours->size() == 4);
  // The four bytes form a little-endian count of seconds, compared with the seconds the other test
  // reads as the hour meter, within five.
  EXPECT_NEAR((*hours)[0] | (*hours)[1] << 8 | (*hours)[2] << 16 | (*hours)[3] << 24,
              4111200 + 7 * 3600, 5);

  const auto newest = read(130, 0);
  ASSERT_TRUE(newest);
  EXPECT_EQ(hbridge::FaultRecord(*newest).composed_text().substr(0, 28),
            "FC_COMM_CONTROL;FM_TIMEOUT;1");
  // The history's objects read back as sixteen bytes each; a slot with no fault is all zeros.
  EXPECT_EQ(read(130, 20), Bytes(16, 0)) << "an empty slot of the history";
  // The module's DM15 is not PROCEED here, so read gives nothing.
  EXPECT_EQ(read(129, 13), std::nullopt) << "an object the module does not support";

  tool.request(J1939_PGN_SOFT, MODULE);
  auto soft =
      tool.wait_for([](const PDU& p) { return p.pgn() == J1939_PGN_SOFT && p.sa() == MODULE; });
  ASSERT_TRUE(soft);
  // The answer starts with a 0x01 byte, then the text closed by '*'.
  EXPECT_EQ(as_text(Bytes(soft->data().begin(), soft->data().end())),
            "\x01"
            "58207-APP 2.4.1*");
}

TEST_F(SimHBridgeMemoryTest, WritesTakeEffectAndReadOnlyObjectsRefuse) {
  auto done = write(129, 3, 0x40);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status(), DM15Status::OPERATION_COMPLETED);
  EXPECT_EQ(read(129, 3), (Bytes{0x40})) << "kept in the object's width";
  // The module acted on the write before it served the read.
  EXPECT_EQ(module->control_address(), 0x40) << "commands are now taken from 0x40 only";

  // The identity text is read-only: the write is refused before any data is taken, and the later
  // read shows it unchanged.
  done = write(128, 0, 1);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status(), DM15Status::OPERATION_FAILED);
  EXPECT_EQ(done->error_indicator(), DM15ErrorIndicator::SECURITY_INVALID_USERLEVEL);
  EXPECT_EQ(as_text(read(128, 0).value_or(Bytes{})), "58207 4-channel H-Bridge");
}

TEST_F(SimHBridgeMemoryTest, ClearingTheHistoryEmptiesEveryRecordButKeepsTheObjects) {
  // An erase needs no DM16: the module answers PROCEED and then OPERATION_COMPLETED at once.
  dm14(DM14Command::ERASE, 130, 0, 1);  // as the configuration window's "Clear" does
  EXPECT_EQ(next_dm15()->status(), DM15Status::PROCEED);
  EXPECT_EQ(next_dm15()->status(), DM15Status::OPERATION_COMPLETED);
  dm14(DM14Command::OPERATION_COMPLETE, 130, 0);
  // Objects 0, 1 and 3 stand for the whole history; reads still succeed, so the objects remain and
  // only their content is zeroed.
  for (uint32_t object : {0u, 1u, 3u}) EXPECT_EQ(read(130, object), Bytes(16, 0)) << object;
  EXPECT_EQ(read(129, 3), (Bytes{TOOL})) << "settings stay";
}

// Hand-driven clock and no fixture: the fault is seen only once time advances and the host runs
// the module's due work.
TEST(SimHBridgeHistory, AFaultAsItHappensBecomesTheNewestRecord) {
  auto clock = std::make_shared<ManualClock>();
  SimHost host(channel(), clock);
  auto module = std::make_shared<SimHBridgeModule>(
      SimHBridgeModule::Options{.data_folder = std::filesystem::path(CORVEL_DATA_DIR) / "hbridge"});
  host.add(module);
  host.call([] {});
  const auto before = module->objects().get(130, 0);
  module->set_fault("undervoltage");
  clock->advance(0.1);
  host.call([] {});

  const auto newest = module->objects().get(130, 0);
  ASSERT_TRUE(newest);
  const hbridge::FaultRecord record(*newest);
  EXPECT_EQ(record.code_text(), "FC_SYS_VSUPPLY");
  EXPECT_EQ(record.mode_text(), "FM_VOLTAGE_WARN_LOW");
  // The record's count carries on from the history's earlier occurrences rather than starting at
  // one.
  EXPECT_EQ(record.count(), 6) << "the history had it 5 times before";
  EXPECT_NEAR(record.data(), 8000, 100) << "the supply in mV";
  EXPECT_EQ(record.seconds(), 4111200u + 7 * 3600) << "the hour meter";
  // The record that was newest before the fault now sits in the next slot, byte for byte.
  EXPECT_EQ(module->objects().get(130, 1), before) << "the older records move down";
}

}  // namespace
}  // namespace corvel::sim
