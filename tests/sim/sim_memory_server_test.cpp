// The simulated memory server against a tool built from the value library, on a real virtual
// channel: whole DM14/DM15/DM16 exchanges for read, write (integer, short and long text), erase and
// boot load, with and without seed and key, user levels, and the switchable faults.
#include "sim/sim_memory_server.h"

#include <gtest/gtest.h>

#include <numeric>

#include "j1939/memaccess/dm16.h"
#include "j1939_tool.h"
#include "sim/sim_host.h"

namespace corvel::sim {
namespace {

using namespace corvel::j1939;
using test::J1939Tool;

// SERVER is the server's source address and every DM14's destination, TOOL is the tool's own
// address that each DM15 must name back, and SPACE is the pointer extension under which the tests
// store their objects.
constexpr int SERVER = 128;
constexpr int TOOL = 39;
constexpr int SPACE = 130;
using Bytes = std::vector<uint8_t>;

// Copies the PDU's data into a vector so that whole payloads can be compared with EXPECT_EQ.
Bytes data_of(const PDU& pdu) {
  return {pdu.data().begin(), pdu.data().end()};
}

class SimMemoryServerTest : public ::testing::Test {
 protected:
  static std::string channel() {
    return std::string("mem_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The address claim is awaited so that every test begins only after the server has started and
  // claimed SERVER, before any DM14 is sent to it.
  void SetUp() override {
    server->set_tp_interval(0.001);
    tool.lockstep(host, *clock);
    host.add(server);
    ASSERT_TRUE(tool.wait_for(from_server(J1939_PF_ADDRESS_CLAIMED)));
  }

  // Matches only PDUs from SERVER with the given PDU format, so the tool's own frames and any
  // other traffic in its log are passed over.
  static std::function<bool(const PDU&)> from_server(int pf) {
    return [pf](const PDU& p) { return p.pf() == pf && p.sa() == SERVER; };
  }

  // Defaults are key 7, length 1 and SPACE. The key field also carries the user level on a first
  // request: a key of 2 is refused for its level in the locked-space test. A key derived from a
  // seed is sent through it on the second request.
  void dm14(DM14Command command, uint32_t object, int key = 7, int length = 1, int space = SPACE) {
    tool.send(DM14({.device_address = SERVER,
                    .tool_address = TOOL,
                    .command = command,
                    .pointer = object,
                    .pointer_extension = space,
                    .length = length,
                    .key = key}));
  }

  // The server's next DM15, which must have `status`.
  std::optional<DM15> expect_dm15(DM15Status status) {
    // Gives nothing when no DM15 from the server arrives in time. A wrong status is only a
    // non-fatal failure, and the DM15 is still returned so the caller can check its error
    // indicator.
    auto pdu = tool.wait_for(from_server(J1939_PF_DM15));
    if (!pdu) return std::nullopt;
    DM15 dm15 = DM15::from_pdu(*pdu);
    EXPECT_EQ(dm15.status(), status) << "error indicator " << dm15.error_code();
    EXPECT_EQ(dm15.tool_address(), TOOL);
    return dm15;
  }

  // A whole read as the tool does it: request (and key when asked), proceed, data, completed,
  // close.
  std::optional<Bytes> read(uint32_t object, const KeyConstants& constants = {}) {
    dm14(DM14Command::READ, object);
    auto proceed = expect_dm15(DM15Status::PROCEED);
    if (!proceed) return std::nullopt;
    // A PROCEED with length 0 and a seed other than 65535 asks for a key; an unlocked read answers
    // with seed 65535 and the real length. The key is derived from the seed, level 7 and the given
    // constants, and the second PROCEED then carries the length.
    if (proceed->length() == 0 && proceed->seed() != 65535) {
      dm14(DM14Command::READ, object,
           derive_key(static_cast<uint32_t>(proceed->seed()), 7, constants));
      proceed = expect_dm15(DM15Status::PROCEED);
      if (!proceed) return std::nullopt;
    }
    // The framing given to dm16_received_data follows is_tp, so both single-frame and multi-packet
    // DM16s are decoded. A failed decode is counted as -1, which never equals a real length.
    auto data = tool.wait_for(from_server(J1939_PF_DM16));
    if (!data) return std::nullopt;
    EXPECT_EQ(data->priority(), Priority::LOWEST);
    auto value = dm16_received_data(
        data->data(), data->is_tp() ? DM16Framing::MULTI_PACKET : DM16Framing::SINGLE_FRAME);
    EXPECT_EQ(value ? static_cast<int>(value->size()) : -1, proceed->length());
    // Each read waits for the completion and then closes the exchange with OPERATION_COMPLETE, so
    // back-to-back reads each start a fresh exchange.
    expect_dm15(DM15Status::OPERATION_COMPLETED);
    dm14(DM14Command::OPERATION_COMPLETE, object);
    return value;
  }

  // A whole write of a DM16 payload, as one frame or by RTS/CTS.
  void write(uint32_t object, const Bytes& payload) {
    dm14(DM14Command::WRITE, object);
    ASSERT_TRUE(expect_dm15(DM15Status::PROCEED));
    // Payloads longer than 8 bytes do not fit one frame and go by send_long, with the PGN built as
    // the DM16 PF shifted into place. Shorter ones go as a single DM16 addressed to SERVER. The
    // 20-character text in the long-text test takes the first path.
    if (payload.size() > 8)
      tool.send_long(SERVER, J1939_PF_DM16 << 8, payload);
    else
      tool.send(PDU({.data = payload,
                     .sa = TOOL,
                     .pf = J1939_PF_DM16,
                     .ps = SERVER,
                     .priority = Priority::LOWEST,
                     .is_rx = false}));
    expect_dm15(DM15Status::OPERATION_COMPLETED);
    dm14(DM14Command::OPERATION_COMPLETE, object);
  }

  // The tool and the server run on one hand-driven clock, in step with their frames.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Tool and host share a channel named after the running test, so tests never hear one another's
  // frames.
  J1939Tool tool{channel(), TOOL};
  SimHost host{channel(), clock};
  std::shared_ptr<SimMemoryServer> server = std::make_shared<SimMemoryServer>("server", SERVER);
};

// Object 5 holds 2 bytes, so PROCEED carries length 2 and seed 65535 (no key). The single-frame
// DM16 is the count 0x02, the two bytes, and 0xFF padding to 8. Its ID 0x1CD72780 is priority 7,
// PF 0xD7, PS 0x27 (TOOL, 39) and SA 0x80 (SERVER, 128).
TEST_F(SimMemoryServerTest, ReadSendsTheObjectAsADm16WithItsCount) {
  server->objects().put(SPACE, 5, {0x34, 0x12});
  dm14(DM14Command::READ, 5);
  auto proceed = expect_dm15(DM15Status::PROCEED);
  ASSERT_TRUE(proceed);
  EXPECT_EQ(proceed->length(), 2);
  EXPECT_EQ(proceed->seed(), 65535);
  auto data = tool.wait_for(from_server(J1939_PF_DM16));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->can_id(), 0x1CD72780u);
  EXPECT_EQ(data_of(*data), (Bytes{0x02, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  expect_dm15(DM15Status::OPERATION_COMPLETED);
}

TEST_F(SimMemoryServerTest, TwoReadsBackToBackEachGetTheirOwnObject) {
  server->objects().put(SPACE, 5, {0x34, 0x12});
  server->objects().put(SPACE, 6, {0x78, 0x56, 0x00, 0x00});
  EXPECT_EQ(read(5), (Bytes{0x34, 0x12}));
  EXPECT_EQ(read(6), (Bytes{0x78, 0x56, 0x00, 0x00}));
}

// The integer 0x20 is stored as four bytes, lowest first: {0x20, 0, 0, 0}.
TEST_F(SimMemoryServerTest, WritesOfIntegerShortTextAndLongTextReadBack) {
  const auto integer = dm16_integer_payload(0x20);
  write(5, Bytes(integer.begin(), integer.end()));
  EXPECT_EQ(server->objects().get(SPACE, 5), (Bytes{0x20, 0, 0, 0}));
  EXPECT_EQ(read(5), (Bytes{0x20, 0, 0, 0}));

  write(6, dm16_text_payload(Bytes{'a', 'b'}));
  EXPECT_EQ(read(6), (Bytes{'a', 'b'}));

  Bytes text(20);
  std::iota(text.begin(), text.end(), uint8_t{'A'});
  write(7, dm16_text_payload(text));  // a multi-packet DM16 with its count byte
  EXPECT_EQ(server->objects().get(SPACE, 7), text);
  EXPECT_EQ(read(7), text) << "read back as a multi-packet DM16";
}

// ERASE at object 5 with length 2 removes objects 5 and 6 and keeps 7, so the length counts
// objects here. The boot load is answered PROCEED then COMPLETED, and boot_requests counts it
// once.
TEST_F(SimMemoryServerTest, EraseRemovesCountObjectsAndBootLoadIsCarriedOut) {
  for (uint32_t object : {5u, 6u, 7u}) server->objects().put(SPACE, object, {1});
  dm14(DM14Command::ERASE, 5, 7, 2);
  expect_dm15(DM15Status::PROCEED);
  expect_dm15(DM15Status::OPERATION_COMPLETED);
  EXPECT_FALSE(server->objects().get(SPACE, 5));
  EXPECT_FALSE(server->objects().get(SPACE, 6));
  EXPECT_TRUE(server->objects().get(SPACE, 7));

  dm14(DM14Command::BOOT_LOAD, 16777215, 7, 1, 255);
  expect_dm15(DM15Status::PROCEED);
  expect_dm15(DM15Status::OPERATION_COMPLETED);
  EXPECT_EQ(server->boot_requests(), 1);
}

// The space needs level 3 and seed and key. read() derives the key from the same constants as the
// server, so it succeeds. A key from default constants is then refused, and a level of 2 fails on
// the first DM15, with no seed.
TEST_F(SimMemoryServerTest, LockedSpaceAsksForTheKeyOfItsConstants) {
  KeyConstants constants;
  constants.key_secret = 0x01234567;
  server->set_key_constants(constants);
  server->set_space_access(SPACE, {.min_level = 3, .lock = SpaceLock::SEED_AND_KEY});
  server->objects().put(SPACE, 5, {0x34, 0x12});
  EXPECT_EQ(read(5, constants), (Bytes{0x34, 0x12}));

  // The key of other constants is refused.
  dm14(DM14Command::READ, 5);
  auto seed = expect_dm15(DM15Status::PROCEED);
  ASSERT_TRUE(seed);
  ASSERT_NE(seed->seed(), 65535);
  dm14(DM14Command::READ, 5, derive_key(static_cast<uint32_t>(seed->seed()), 7, KeyConstants{}));
  auto refused = expect_dm15(DM15Status::OPERATION_FAILED);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error_indicator(), DM15ErrorIndicator::SECURITY_INVALID_KEY);

  // A user level below the space's is refused before any seed.
  dm14(DM14Command::READ, 5, 2);
  auto low = expect_dm15(DM15Status::OPERATION_FAILED);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->error_indicator(), DM15ErrorIndicator::SECURITY_INVALID_USERLEVEL);
}

// Object 99 was never put, so the read fails at the first DM15 instead of offering a seed.
TEST_F(SimMemoryServerTest, MissingObjectFailsWithNoMemory) {
  dm14(DM14Command::READ, 99);
  auto failed = expect_dm15(DM15Status::OPERATION_FAILED);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error_indicator(), DM15ErrorIndicator::ADDRESS_NOMEM);
}

// Each fault changes only the first DM15. "reject-key" still hands out a seed and then refuses the
// key. "silent" sends no DM15 at all. Clearing the fault with "" restores a normal read.
TEST_F(SimMemoryServerTest, FaultsChangeTheAnswer) {
  server->objects().put(SPACE, 5, {0x34, 0x12});
  const struct {
    const char* fault;
    DM15Status status;
    DM15ErrorIndicator error;
  } cases[] = {
      {"busy", DM15Status::BUSY, DM15ErrorIndicator::BUSY},
      {"failed", DM15Status::OPERATION_FAILED, DM15ErrorIndicator::PROCESS_READ},
  };
  for (const auto& c : cases) {
    server->set_fault(c.fault);
    dm14(DM14Command::READ, 5);
    auto answer = expect_dm15(c.status);
    ASSERT_TRUE(answer) << c.fault;
    EXPECT_EQ(answer->error_indicator(), c.error) << c.fault;
  }

  // A wrong key, whatever the tool sends.
  server->set_fault("reject-key");
  dm14(DM14Command::READ, 5);
  auto seed = expect_dm15(DM15Status::PROCEED);
  ASSERT_TRUE(seed);
  dm14(DM14Command::READ, 5, derive_key(static_cast<uint32_t>(seed->seed()), 7, KeyConstants{}));
  auto refused = expect_dm15(DM15Status::OPERATION_FAILED);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error_indicator(), DM15ErrorIndicator::SECURITY_INVALID_KEY);

  // Silent: no DM15 at all. The node still answers, so its claim shows the DM14 was passed over.
  server->set_fault("silent");
  dm14(DM14Command::READ, 5);
  // The claim request is a marker: the first PDU from the server after the DM14 is the claim, so
  // no DM15 was sent for that DM14.
  tool.request(J1939_PGN_ADDRESS_CLAIMED, SERVER);
  auto next = tool.wait_for([](const PDU& p) { return p.sa() == SERVER; });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->pf(), J1939_PF_ADDRESS_CLAIMED);

  server->set_fault("");
  EXPECT_EQ(read(5), (Bytes{0x34, 0x12}));
}

}  // namespace
}  // namespace corvel::sim
