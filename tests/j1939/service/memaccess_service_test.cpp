// Memory access through the J1939 service and the `j1939 memaccess` commands, against the
// simulated memory server on a virtual channel (and, where a test needs answers the server would
// not give, against DM15 and DM16 frames the test sends itself).
#include <gtest/gtest.h>

#include <condition_variable>

#include "j1939/memaccess/dm14.h"
#include "j1939/memaccess/dm15.h"
#include "j1939/service/j1939_signals.h"
#include "j1939/service/memaccess_commands.h"
#include "j1939_test_engine.h"
#include "sim/sim_host.h"
#include "sim/sim_memory_server.h"
#include "support/signal_spy.h"

namespace corvel::j1939 {
namespace {

using testing::frame;
using testing::J1939TestEngine;
using testing::payload;
using corvel::testing::SignalSpy;
using Bytes = std::vector<uint8_t>;

// The simulated server's J1939 address and the memory space the tests use; 130 is 0x82, the value
// that appears at index 5 of the DM14s below that name a space.
constexpr int SERVER = 128;
constexpr int SPACE = 130;
// Identifiers as the tool bus sees them. The low byte 0x27 is the tool's address 39 and the byte
// above it, 0x80, is SERVER, so these are DM14 and DM16 frames from the service to the simulated
// server.
constexpr uint32_t DM14_TO_SERVER = 0x18D98027;
constexpr uint32_t DM16_TO_SERVER = 0x1CD78027;

// Matches on the PDU format byte alone (bits 16 to 23 of the identifier), so DM14s to any
// destination count.
bool is_dm14(const canio::Message& m) { return ((m.arbitration_id >> 16) & 0xFF) == J1939_PF_DM14; }

// The second byte of a DM14: spatial, command, always-one bit.
int dm14_command(const canio::Message& m) { return (m.data[1] >> 1) & 7; }

// Each test gets its own engine and channel, a connected service, and a simulated memory server at
// 128 that holds object 5 of space 130. It also keeps a record of every result the service
// publishes on its memory-access read channel.
class MemAccess : public ::testing::Test {
protected:
  // The settings are written for j1939/0 before the service reads them; KeyedMemAccess uses this
  // to give the service its key constants.
  explicit MemAccess(std::vector<std::pair<std::string, Value>> settings = {}) : t(std::move(settings)) {}

  void SetUp() override {
    // A 1 ms gap between the server's transport packets keeps multi-packet answers short in real
    // time.
    server->set_tp_interval(0.001);
    // Stored low byte first, this object reads as 0x1234, which the console shows as "4660 3412":
    // the decimal value, then the bytes in hex.
    server->objects().put(SPACE, 5, {0x34, 0x12});
    host.add(server);
    host.call([] {});  // started: it hears the bus from here on
    // The server joins before the service connects, so the service's first frames already find it
    // listening.
    t.connect();
    // Results may be published from threads of the service, so each one is appended under
    // results_lock and then wakes published_count.
    results_token = t.service->ma_read_channel()->watch([this](std::string_view text) {
      std::lock_guard lock(results_lock);
      results.emplace_back(text);
      results_changed.notify_all();
    });
  }
  // The watch captures this fixture, so it is removed while the fixture and its results still
  // exist.
  void TearDown() override { t.service->ma_read_channel()->unwatch(results_token); }

  std::vector<std::string> published() {
    std::lock_guard lock(results_lock);
    return results;
  }
  // Waits (without pumping: no job pass, no signal delivery) until `count` results are out.
  bool published_count(size_t count) {
    // wait_for with a predicate returns at once if count results are already out, and returns
    // false after 5 s of real time.
    std::unique_lock lock(results_lock);
    return results_changed.wait_for(lock, std::chrono::seconds(5), [&] { return results.size() >= count; });
  }
  std::optional<canio::Message> next_dm14(int command) {
    // The command is the 3 bits dm14_command takes from byte 1. The tests below use 1 for read, 2
    // for write, 4 for close, 5 for giving up after a failure, 0 for erase and 6 for boot.
    return t.next_frame([command](const canio::Message& m) { return is_dm14(m) && dm14_command(m) == command; });
  }
  // Pumps while waiting, because console lines come from jobs and signals that run only inside
  // pump().
  bool printed(const std::string& text) {
    return t.pump_until([&] { return t.console_has(text); });
  }

  J1939TestEngine t;
  // Declared after t, so the host joins the channel the engine created and is destroyed before the
  // engine.
  sim::SimHost host{t.channel_name};
  // Shared with host; the tests keep this pointer to load objects, inject faults and read back
  // what was written.
  std::shared_ptr<sim::SimMemoryServer> server = std::make_shared<sim::SimMemoryServer>("server", SERVER);
  std::mutex results_lock;  // guards results: published on the job's or the dispatch's thread
  std::condition_variable results_changed;
  std::vector<std::string> results;
  WatchToken results_token = 0;
};

// A DM14 read goes out, the value is printed, the value is published as "device;space;object;hex",
// and a further DM14 closes the access.
TEST_F(MemAccess, ReadPrintsTheValueAndClosesTheExchange) {
  t.line("!j1939 memaccess read 128 130 5");
  auto request = next_dm14(1);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->arbitration_id, DM14_TO_SERVER);
  // Byte 1 is 0x13, and (0x13 >> 1) & 7 = 1, the read command. Bytes 2 and 5 carry object 5 and
  // space 130 (0x82).
  EXPECT_EQ(payload(*request), (Bytes{0x01, 0x13, 0x05, 0x00, 0x00, 0x82, 0x07, 0x00}));
  ASSERT_TRUE(printed("4660 3412"));
  auto close = next_dm14(4);
  ASSERT_TRUE(close);
  // By the same arithmetic, (0x19 >> 1) & 7 = 4. Bytes 6 and 7 are 0xFF here, where the read
  // request had 7 and 0.
  EXPECT_EQ(payload(*close), (Bytes{0x01, 0x19, 0x05, 0x00, 0x00, 0x82, 0xFF, 0xFF}));
  EXPECT_EQ(published(), (std::vector<std::string>{"128;130;5;3412"}));
  // 0.6 s on the manual clock is past the point at which a read still running prints its timeout
  // notice (0.5 s in AWrongKeyEndsByTimeoutWithAnEmptyValue). A finished exchange must therefore
  // leave no timer behind.
  t.advance(0.6);
  EXPECT_FALSE(t.console_has("Timeout"));
}

// 20 bytes do not fit one DM16, so the server sends them through the transport protocol and the
// service reassembles them before dispatch.
TEST_F(MemAccess, ALongValueComesAsAMultiPacketDm16) {
  const std::string text = "a value of 20 bytes.";
  server->objects().put(SPACE, 9, Bytes(text.begin(), text.end()));
  // The spy is attached before the read, so it sees every PDU the dispatch passes on, including
  // the reassembled one.
  SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
  t.line("j1939 memaccess read 128 130 9");
  ASSERT_TRUE(printed(text + " 6120"));
  bool reassembled = false;
  for (const auto& e : received.emissions()) {
    const PDU& pdu = std::get<0>(e.args);
    if (pdu.pf() != J1939_PF_DM16) continue;
    EXPECT_TRUE(pdu.is_tp());
    EXPECT_EQ(pdu.sa(), SERVER);
    // Destination 39 is the tool's own address, so the reassembled DM16 is addressed to the
    // service.
    EXPECT_EQ(pdu.ps(), 39);
    reassembled = true;
  }
  EXPECT_TRUE(reassembled);
}

// Runs the same kind of tests with space 130 locked behind seed and key at level 7. The service
// gets the key constants through its j1939/0 settings and the server gets them directly, so both
// derive the same key from a seed.
class KeyedMemAccess : public MemAccess {
protected:
  static constexpr KeyConstants constants{.key_seed_multiplier = 0x01000193,
                                          .key_level_multiplier = 0x27D4EB2F,
                                          .key_mix_multiplier_1 = 3,
                                          .key_mix_rotation_1 = 7,
                                          .key_mix_multiplier_2 = 11,
                                          .key_mix_rotation_2 = 19,
                                          .key_mix_factor = 9,
                                          .key_mix_addend = 0x12345678,
                                          .key_secret = 0xCAFEF00D};
  KeyedMemAccess()
      : MemAccess({{"key_seed_multiplier", Value(int64_t{constants.key_seed_multiplier})},
                   {"key_level_multiplier", Value(int64_t{constants.key_level_multiplier})},
                   {"key_mix_multiplier_1", Value(int64_t{constants.key_mix_multiplier_1})},
                   {"key_mix_rotation_1", Value(int64_t{constants.key_mix_rotation_1})},
                   {"key_mix_multiplier_2", Value(int64_t{constants.key_mix_multiplier_2})},
                   {"key_mix_rotation_2", Value(int64_t{constants.key_mix_rotation_2})},
                   {"key_mix_factor", Value(int64_t{constants.key_mix_factor})},
                   {"key_mix_addend", Value(int64_t{constants.key_mix_addend})},
                   {"key_secret", Value(int64_t{constants.key_secret})}}) {
    // Set in the constructor rather than in SetUp, so the server has its constants and lock before
    // MemAccess::SetUp adds it to the host.
    server->set_key_constants(constants);
    server->set_space_access(SPACE, sim::SpaceAccess{.min_level = 7, .lock = sim::SpaceLock::SEED_AND_KEY});
  }
};

TEST_F(KeyedMemAccess, ReadWithSeedAndKey) {
  t.line("j1939 memaccess read 128 130 5");
  ASSERT_TRUE(printed("4660 3412"));
  int keyed = 0;
  // Frames not yet taken from the tool bus are added to seen, so the count covers the whole
  // exchange.
  for (const auto& f : t.drain()) t.seen.push_back(f);
  for (const auto& f : t.seen)
    if (is_dm14(f) && dm14_command(f) == 1 && !(f.data[6] == 7 && f.data[7] == 0)) ++keyed;
  EXPECT_EQ(keyed, 1);
}

TEST_F(KeyedMemAccess, WriteWithSeedAndKey) {
  t.line("j1939 memaccess write 128 130 5 7");
  ASSERT_TRUE(printed("Write completed"));
  // The integer 7 is stored as four bytes, low byte first.
  EXPECT_EQ(server->objects().get(SPACE, 5), (Bytes{7, 0, 0, 0}));
}

// With the server refusing the key, no value arrives. The console reports the timeout once, the
// published result is the empty value "128;130;5;", and the service sends command 5, since (0x1B
// >> 1) & 7 = 5.
TEST_F(MemAccess, AWrongKeyEndsByTimeoutWithAnEmptyValue) {
  server->set_fault("reject-key");
  t.line("j1939 memaccess read 128 130 5");
  ASSERT_TRUE(next_dm14(1));
  // The seed, the keyed DM14 and the refusal have come and gone.
  ASSERT_TRUE(t.next_frame([](const canio::Message& m) { return is_dm14(m) && m.data[6] != 7; }));
  // At 0.5 s the notice is printed even though the access is still running, and nothing is
  // published yet.
  t.advance(0.5);
  EXPECT_EQ(t.console_count("Timeout waiting for response"), 1u);
  EXPECT_TRUE(published().empty());
  // The seed's proceed moved the expiry from 1.0 s to 1.5 s.
  t.advance(0.9);
  EXPECT_TRUE(published().empty());
  // After 0.5 + 0.9 = 1.4 s the read is still short of the 1.5 s expiry. 0.2 s more reaches 1.6 s,
  // which passes the expiry, so the empty value is published.
  t.advance(0.2);
  EXPECT_EQ(published(), (std::vector<std::string>{"128;130;5;"}));
  auto failed = next_dm14(5);
  ASSERT_TRUE(failed);
  EXPECT_EQ(payload(*failed), (Bytes{0x01, 0x1B, 0x05, 0x00, 0x00, 0x82, 0xFF, 0xFF}));
}

// Writes the integer 0x20. A DM14 write goes out ((0x15 >> 1) & 7 = 2), then a DM16 with a first
// byte of 4 and the value in four bytes, low byte first, filled to eight bytes with 0xFF. The
// completion signal carries the device, space, object and the integer 32.
TEST_F(MemAccess, WriteAnInteger) {
  SignalSpy<int, int, uint32_t, Value> completions(*t.engine, j1939_ma_write_complete);
  t.line("j1939 memaccess write 128 130 5 0x20");
  auto request = next_dm14(2);
  ASSERT_TRUE(request);
  EXPECT_EQ(payload(*request), (Bytes{0x01, 0x15, 0x05, 0x00, 0x00, 0x82, 0x07, 0x00}));
  auto data = t.next_frame_id(DM16_TO_SERVER);
  ASSERT_TRUE(data);
  EXPECT_EQ(payload(*data), (Bytes{0x04, 0x20, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(printed("Write completed"));
  EXPECT_EQ(server->objects().get(SPACE, 5), (Bytes{0x20, 0, 0, 0}));
  ASSERT_EQ(completions.count(), 1u);
  // The signal's origin names the service instance, j1939/0.
  EXPECT_EQ(completions.last().origin, "j1939/0");
  EXPECT_EQ(completions.arg<0>(0), SERVER);
  EXPECT_EQ(completions.arg<1>(0), SPACE);
  EXPECT_EQ(completions.arg<2>(0), 5u);
  EXPECT_EQ(completions.arg<3>(0), Value(int64_t{32}));
}

// Text that is not a number is sent as its own bytes. "ab" goes out as 0x61 0x62 with nothing
// added, and the completion reports it as the hex text "6162".
TEST_F(MemAccess, WriteShortText) {
  SignalSpy<int, int, uint32_t, Value> completions(*t.engine, j1939_ma_write_complete);
  t.line("j1939 memaccess write 128 130 5 ab");
  auto data = t.next_frame_id(DM16_TO_SERVER);
  ASSERT_TRUE(data);
  EXPECT_EQ(payload(*data), (Bytes{0x61, 0x62}));
  ASSERT_TRUE(printed("Write completed"));
  EXPECT_EQ(server->objects().get(SPACE, 5), (Bytes{0x61, 0x62}));
  ASSERT_EQ(completions.count(), 1u);
  EXPECT_EQ(completions.arg<3>(0), Value("6162"));
}

// 20 bytes of text start with a TP.CM RTS to the server; 0x1CEC8027 carries the same 0x80 and 0x27
// address bytes. The RTS announces 21 bytes in 3 packets, at most 255 per CTS, for PGN 0xD700.
TEST_F(MemAccess, WriteLongTextAsAMultiPacketDm16) {
  const std::string text = "twenty bytes of text";
  ASSERT_EQ(text.size(), 20u);
  t.line("j1939 memaccess write 128 130 5 \"" + text + "\"");
  auto rts = t.next_frame_id(0x1CEC8027);
  ASSERT_TRUE(rts);
  EXPECT_EQ(payload(*rts), (Bytes{16, 21, 0, 3, 255, 0x00, 0xD7, 0x00}));
  ASSERT_TRUE(printed("Write completed"));
  EXPECT_EQ(server->objects().get(SPACE, 5), Bytes(text.begin(), text.end()));
}

// Checks parse_write_value on its own. Hex, binary, octal and decimal integers up to 4294967295
// become 32-bit values. Text such as "ab", and "010" with its leading zero, becomes bytes.
// Negative numbers, values above 32 bits and text with bytes above 0x7F are refused.
TEST(MemAccessValues, WriteValuesAreReadOrRefused) {
  struct Case {
    std::string text;
    std::optional<MemoryValue> value;  // none: refused
  };
  const std::vector<Case> cases = {
      {"0x20", MemoryValue(uint32_t{32})},
      {"0b101", MemoryValue(uint32_t{5})},
      {"0o17", MemoryValue(uint32_t{15})},
      {"4294967295", MemoryValue(uint32_t{4294967295u})},
      {"0", MemoryValue(uint32_t{0})},
      {"ab", MemoryValue(Bytes{'a', 'b'})},
      {"010", MemoryValue(Bytes{'0', '1', '0'})},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0xFFFFFFFFFFFFFFFFFFFF", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = parse_write_value(c.text);
    if (c.value) {
      ASSERT_TRUE(std::holds_alternative<MemoryValue>(result));
      EXPECT_EQ(std::get<MemoryValue>(result), *c.value);
    } else {
      EXPECT_TRUE(std::holds_alternative<RefusedValue>(result));
    }
  }
  EXPECT_EQ(std::get<RefusedValue>(parse_write_value("4294967296")).reason,
            "Cannot write 4294967296: an integer value must be 0 to 4294967295");
}

// The refusal is printed by line() itself. The read queued next is also the first access to send a
// DM14, so the refused write never reached the queue.
TEST_F(MemAccess, AnIntegerOutOfRangeIsRefusedBeforeAnythingIsQueued) {
  t.line("j1939 memaccess write 128 130 5 4294967296");
  EXPECT_TRUE(t.console_has("Cannot write 4294967296: an integer value must be 0 to 4294967295"));
  t.line("j1939 memaccess read 128 130 5");
  auto first = t.next_frame(is_dm14);
  ASSERT_TRUE(first);
  EXPECT_EQ(dm14_command(*first), 1);
}

// An erase of length 2 from object 5 empties a server that holds objects 5 and 6; the erase
// command is (0x11 >> 1) & 7 = 0. Boot, (0x1D >> 1) & 7 = 6, names no space or object, so bytes 2
// to 5 are 0xFF. Without their required arguments, both commands print a syntax error.
TEST_F(MemAccess, EraseAndBoot) {
  server->objects().put(SPACE, 6, {1});
  t.line("j1939 memaccess erase 128 130 5 2");
  auto erase = next_dm14(0);
  ASSERT_TRUE(erase);
  EXPECT_EQ(payload(*erase), (Bytes{0x02, 0x11, 0x05, 0x00, 0x00, 0x82, 0x07, 0x00}));
  ASSERT_TRUE(t.pump_until([&] { return server->objects().size() == 0; }));

  t.line("j1939 memaccess boot 128");
  auto boot = next_dm14(6);
  ASSERT_TRUE(boot);
  EXPECT_EQ(payload(*boot), (Bytes{0x01, 0x1D, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00}));
  ASSERT_TRUE(t.pump_until([&] { return server->boot_requests() == 1; }));

  t.line("j1939 memaccess boot");
  EXPECT_TRUE(t.console_has("Syntax error boot: Device address not provided"));
  t.line("j1939 memaccess erase 128 130 5");
  EXPECT_TRUE(t.console_has("Syntax error erase: Required arguments not provdied"));
}

// Two reads queued back to back are served one after the other and each prints its own value.
TEST_F(MemAccess, TwoReadsInARowEachPrintTheirOwnValue) {
  // Each read must print its own value, in queue order: object 5 first, even though the waits
  // below look for object 6 first.
  server->objects().put(SPACE, 6, {'h', 'e', 'l', 'l', 'o'});
  t.line("j1939 memaccess read 128 130 5");
  t.line("j1939 memaccess read 128 130 6");
  ASSERT_TRUE(printed("hello 68656c6c6f"));
  ASSERT_TRUE(printed("4660 3412"));
  std::vector<std::string> values;
  for (const auto& l : t.console())
    if (l.find("3412") != std::string::npos || l.find("68656c6c6f") != std::string::npos) values.push_back(l);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[0].find("4660 3412"), std::string::npos);
  EXPECT_NE(values[1].find("hello 68656c6c6f"), std::string::npos);
  // The second access is closed after its value is printed: wait for that before counting.
  ASSERT_TRUE(t.next_frame([](const auto& f) { return is_dm14(f) && dm14_command(f) == 4; }));
  for (const auto& f : t.drain()) t.seen.push_back(f);
  // The second DM14 read left after the first access had finished.
  std::vector<int> order;
  // Byte 2 of each DM14 here is the object number, so the sequence of these bytes is the order in
  // which the reads left.
  for (const auto& f : t.seen)
    if (is_dm14(f)) order.push_back(f.data[2]);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], 5);
  EXPECT_EQ(order[1], 6);
  // Back to back: no OPERATION_COMPLETE between the two, one after the second.
  EXPECT_EQ(std::count_if(t.seen.begin(), t.seen.end(),
                          [](const auto& f) { return is_dm14(f) && dm14_command(f) == 4; }),
            1);
}

// The device's answers written by hand: what extends an access, what is passed over.
TEST_F(MemAccess, ExpiryMovesWithEveryProceedAndDataTransfer) {
  // Nothing on the channel answers at 0x90 (144), so the test plays the device itself. Its DM14s
  // go out as 0x18D99027, with 0x90 in the destination byte.
  constexpr int DEVICE = 0x90;
  auto dm15 = [&](int from, DM15Status status, int length) {
    t.deliver(DM15({.tool_address = 39, .device_address = from, .status = status, .length = length, .is_rx = true}));
  };
  t.line("j1939 memaccess read 144 130 5");
  ASSERT_TRUE(t.next_frame_id(0x18D99027));
  t.advance(0.9);
  dm15(DEVICE, DM15Status::PROCEED, 2);  // expiry 1.0 -> 1.5
  t.advance(0.5);  // 1.4
  // A DM16 from the device whose first byte is 0xFF gives the read no value. It does not extend
  // the access either: the expiry later moves from 1.5 s, not from 2.0 s.
  t.deliver(PDU({.data = Bytes{0xFF, 1, 2, 3, 4, 5, 6, 7}, .sa = DEVICE, .pf = J1939_PF_DM16, .ps = 39}));
  // Answers from 0x91 belong to no access, so neither they nor the DM16 above publish anything.
  dm15(0x91, DM15Status::OPERATION_COMPLETED, 0);
  t.deliver(PDU({.data = Bytes{0x02, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, .sa = 0x91, .pf = J1939_PF_DM16, .ps = 39}));
  EXPECT_TRUE(published().empty());
  t.deliver(PDU({.data = Bytes{0x02, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, .sa = DEVICE, .pf = J1939_PF_DM16, .ps = 39}));
  ASSERT_EQ(published().size(), 1u);  // expiry 1.5 -> 2.0
  EXPECT_EQ(published(), (std::vector<std::string>{"144;130;5;3412"}));
  ASSERT_TRUE(printed("4660 3412"));
  // Neither BUSY nor OPERATION_FAILED moves the expiry. No DM14 has gone out by 1.95 s, and the
  // give-up to 0x90 follows at 2.05 s.
  dm15(DEVICE, DM15Status::BUSY, 0);
  dm15(DEVICE, DM15Status::OPERATION_FAILED, 0);
  t.advance(0.55);  // 1.95
  for (const auto& f : t.drain()) EXPECT_FALSE(is_dm14(f));
  t.advance(0.1);  // 2.05: given up, the read's data already shown
  auto failed = t.next_frame([](const canio::Message& m) { return is_dm14(m) && dm14_command(m) == 5; });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->arbitration_id, 0x18D99027u);
  // The give-up adds a second publication after the value.
  EXPECT_EQ(published().size(), 2u);
}

// A read's notice that has run leaves the name to the next read of the object: the first read's
// late value must not take that read's notice away.
TEST_F(MemAccess, ALateValueLeavesTheNextReadsTimeoutNotice) {
  constexpr int DEVICE = 0x90;
  t.line("j1939 memaccess read 144 130 5");
  ASSERT_TRUE(t.next_frame_id(0x18D99027));
  // 0.6 s passes the 0.5 s point at which the first read prints its notice.
  t.advance(0.6);
  ASSERT_TRUE(printed("Timeout waiting for response"));
  t.line("j1939 memaccess read 144 130 5");
  // These answers arrive after the first read's notice. The value is printed, and the second read
  // must still print its own notice when the clock moves another 0.6 s.
  t.deliver(DM15({.tool_address = 39, .device_address = DEVICE, .status = DM15Status::PROCEED, .length = 2, .is_rx = true}));
  t.deliver(PDU({.data = Bytes{0x02, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, .sa = DEVICE, .pf = J1939_PF_DM16, .ps = 39}));
  ASSERT_TRUE(printed("4660 3412"));
  t.advance(0.6);
  EXPECT_TRUE(t.pump_until([&] { return t.console_count("Timeout waiting for response") == 2; }))
      << "the second read never said that it waits";
}

// Two writes of one object: the first completion is the first write's; the second write, which the
// device then refuses, must not have been reported done with it.
TEST_F(MemAccess, EachWriteOfOneObjectIsReportedByItsOwnCompletion) {
  constexpr int DEVICE = 0x90;
  auto dm15 = [&](DM15Status status, int length) {
    t.deliver(DM15({.tool_address = 39, .device_address = DEVICE, .status = status, .length = length, .is_rx = true}));
  };
  t.line("j1939 memaccess write 144 130 5 1");
  t.line("j1939 memaccess write 144 130 5 2");
  // Both writes are queued; only the first write's DM14 has to appear before the device answers.
  ASSERT_TRUE(t.next_frame_id(0x18D99027));
  // PROCEED with length 4 lets the write's DM16 out to 0x90 (0x1CD79027).
  dm15(DM15Status::PROCEED, 4);
  ASSERT_TRUE(t.next_frame_id(0x1CD79027));
  dm15(DM15Status::OPERATION_COMPLETED, 0);
  ASSERT_TRUE(printed("Write completed"));
  auto second = next_dm14(2);
  ASSERT_TRUE(second);
  // The second write is refused. After 1.1 s the service gives up with command 5, and "Write
  // completed" must still appear only once.
  dm15(DM15Status::OPERATION_FAILED, 0);
  t.advance(1.1);
  ASSERT_TRUE(next_dm14(5));
  t.pump();
  EXPECT_EQ(t.console_count("Write completed"), 1u);

  // A third write that completes is reported once more.
  t.line("j1939 memaccess write 144 130 5 3");
  ASSERT_TRUE(next_dm14(2));
  dm15(DM15Status::OPERATION_COMPLETED, 0);
  ASSERT_TRUE(t.pump_until([&] { return t.console_count("Write completed") == 2; }));
}

// Neither the job nor signal delivery runs here (the clock stands, nothing is pumped): the first
// DM14 leaves when the access is queued, each answer is handled on the bus's reader thread as it
// arrives, and the second access leaves as soon as the first has completed.
TEST_F(MemAccess, EveryStepGoesOutAsTheAnswerBeforeItArrives) {
  // Object 6 holds 0x78 0x56 0 0 and is published as "78560000". The requests go straight to the
  // service, and published_count never pumps, so both accesses must finish through queueing and
  // the reader threads alone.
  server->objects().put(SPACE, 6, {0x78, 0x56, 0x00, 0x00});
  const MemoryAccess first{.device_address = SERVER, .operation = DM14Command::READ, .space = SPACE, .object = 5};
  MemoryAccess second = first;
  second.object = 6;
  t.service->memaccess_request(first);
  t.service->memaccess_request(second);
  ASSERT_TRUE(published_count(2)) << "published: " << published().size();
  EXPECT_EQ(published(), (std::vector<std::string>{"128;130;5;3412", "128;130;6;78560000"}));
}

// With can stopped, the read is queued but nothing is sent. 2 s of manual time is past the 1.0 s
// expiry a read starts with, yet no empty value is published. After can start, the same read
// completes.
TEST_F(MemAccess, NothingIsSentWithoutABusAndQueuedAccessesWait) {
  t.line("can stop");
  t.line("j1939 memaccess read 128 130 5");
  t.pump();
  t.advance(2.0);
  EXPECT_TRUE(published().empty());
  t.line("can start");
  ASSERT_TRUE(t.pump_until([&] { return t.service->connected(); }));
  ASSERT_TRUE(printed("4660 3412"));
}

}  // namespace
}  // namespace corvel::j1939
