// The simulated boot loader on a real virtual channel, asked by a tool built from the loader's
// value library and watched by a J1939 tool built from the J1939 value library: queries, a scan,
// whole downloads of Intel HEX and binary images with one acknowledgement per 16 records, the jump,
// the application's address claim and software identification, and every fault.
#include "sim/sim_boot_loader.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "j1939_tool.h"
#include "ravuzo/image.h"
#include "ravuzo/image_builder.h"
#include "ravuzo/protocol.h"
#include "sim/loader_tool.h"
#include "sim/sim_host.h"
#include "tool_bus.h"

namespace corvel::sim {
namespace {

using ravuzo::RAVuzoCommand;
using enum ravuzo::RAVuzoCommand;
using test::Answer;
using test::Bytes;

constexpr uint8_t NAK_CODE = 0xFF;
const Bytes erase_all(8, 0xFF);

uint8_t code(RAVuzoCommand c) {
  return static_cast<uint8_t>(c);
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string channel_name() {
  return std::string("boot_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The tool: a virtual bus on the bench's channel and the loader's framing and decoder.
class Tool {
 public:
  explicit Tool(const std::string& channel) : m_bus(channel) {}

  void send(uint8_t device, RAVuzoCommand command, const Bytes& payload = {}) {
    for (const auto& frame : m_loader.request(device, command, payload)) m_bus.send(frame);
  }
  // The next complete answer; the CAN frames it came in are kept in `frames`.
  std::optional<Answer> answer() {
    frames.clear();
    while (auto frame = m_bus.next()) {
      frames.push_back(*frame);
      if (auto a = m_loader.receive(*frame)) return a;
    }
    return std::nullopt;
  }
  Answer ask(uint8_t device, RAVuzoCommand command, const Bytes& payload = {}) {
    send(device, command, payload);
    auto a = answer();
    return a ? *a : Answer{};
  }
  const test::LoaderTool& loader() const { return m_loader; }

  std::vector<canio::Message> frames;

 private:
  test::ToolBus m_bus;
  test::LoaderTool m_loader;
};

ravuzo::Image hex_image(uint32_t base, std::size_t body, uint32_t build = 17) {
  ravuzo::test::ImagePlan plan;
  plan.body = ravuzo::test::body_pattern(body);
  plan.build = build;
  const std::string text =
      ravuzo::test::to_hex_text(ravuzo::test::build_image(plan).bytes, base, 32);
  return ravuzo::Image("image.hex", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

ravuzo::Image binary_image(std::size_t body) {
  ravuzo::test::ImagePlan plan;
  plan.body = ravuzo::test::body_pattern(body);
  plan.major = 3;
  plan.minor = 1;
  plan.revision = 0;
  plan.build = 9;
  return ravuzo::Image("image.bin", ravuzo::test::build_image(plan).bytes);
}

// Hand-driven time for the start delay; real time where the J1939 transport runs on its timer.
template <class Clock>
class BootFixture : public ::testing::Test {
 protected:
  std::shared_ptr<SimBootLoader> add_device(uint8_t address) {
    auto device = std::make_shared<SimBootLoader>("boot" + std::to_string(address),
                                                  BootLoaderConfig{.address = address});
    device->set_tp_interval(0.001);
    host.add(device);
    host.call([] {});  // started: it hears every frame sent from now on
    return device;
  }

  // Erases, then sends the image's records 16 to a request, each request acknowledged before the
  // next goes out. Returns the number of acknowledged requests (stops at the first one missing).
  std::size_t download(uint8_t device, const ravuzo::Image& image) {
    if (tool.ask(device, ERASE_FLASH, erase_all) != Answer{device, code(ERASE_FLASH), {}}) return 0;
    std::size_t acknowledged = 0;
    for (const auto& chunk : test::chunk_payloads(test::binary_records(image.hexdata()))) {
      tool.send(device, PROGRAM_FLASH, chunk);
      if (!witness_after([&](const std::optional<Answer>& a) {
            if (a) {
              EXPECT_EQ(*a, (Answer{device, code(PROGRAM_FLASH), {}}));
            }
          }))
        return acknowledged;
      ++acknowledged;
    }
    return acknowledged;
  }

  // Asks the witness device for its boot information after a request to another device, and hands
  // `check` what came before the witness's answer: the other device's answer, or nothing. The
  // host serves frames in bus order, so whatever the other device sends comes first. Returns
  // whether an answer came.
  bool witness_after(const std::function<void(const std::optional<Answer>&)>& check) {
    tool.send(witness_address, READ_BOOT_INFO);
    auto first = tool.answer();
    if (first && first->device == witness_address) {
      check(std::nullopt);
      return false;
    }
    check(first);
    const auto witness_answer = tool.answer();
    EXPECT_TRUE(witness_answer && witness_answer->device == witness_address);
    return first.has_value();
  }

  // Address claims from `address` the J1939 tool has seen so far.
  std::size_t claims(int address) const {
    std::size_t n = 0;
    for (const auto& pdu : j1939.log())
      n += pdu.pgn() == j1939::J1939_PGN_ADDRESS_CLAIMED && pdu.sa() == address;
    return n;
  }

  static constexpr uint8_t witness_address = 0x70;
  std::shared_ptr<Clock> clock = std::make_shared<Clock>();
  Tool tool{channel_name()};
  test::J1939Tool j1939{channel_name()};
  SimHost host{channel_name(), clock};
  std::shared_ptr<SimBootLoader> witness = add_device(witness_address);
};

using SimBootLoaderTest = BootFixture<ManualClock>;
using SimBootLoaderRealTimeTest = BootFixture<SteadyClock>;

auto from(uint32_t pgn, int sa) {
  return [=](const j1939::PDU& p) { return p.pgn() == pgn && p.sa() == sa; };
}

std::string text_of(const j1939::PDU& pdu) {
  return {pdu.data().begin(), pdu.data().end()};
}

TEST_F(SimBootLoaderTest, AnswersQueriesOnTheBus) {
  add_device(17);
  EXPECT_EQ(tool.ask(17, READ_BOOT_INFO), (Answer{17, code(READ_BOOT_INFO), {1, 2}}));
  ASSERT_FALSE(tool.frames.empty());
  EXPECT_EQ(tool.frames[0].arbitration_id, 0x18D62711u);
  EXPECT_EQ(tool.ask(17, READ_OEM_INFO), (Answer{17, code(READ_OEM_INFO), text_bytes("Quenlar")}));
  EXPECT_EQ(tool.ask(17, READ_APP_INFO), (Answer{17, code(READ_APP_INFO), {}}));
  EXPECT_EQ(tool.ask(17, ERASE_FLASH, erase_all), (Answer{17, code(ERASE_FLASH), {}}));
}

TEST_F(SimBootLoaderTest, ScanFindsEachDeviceOnce) {
  add_device(17);
  add_device(200);
  for (int a = 0; a <= 253; ++a)
    if (a != tool.loader().address()) tool.send(static_cast<uint8_t>(a), READ_BOOT_INFO);
  std::vector<uint8_t> found;
  for (int i = 0; i < 3; ++i)
    if (auto a = tool.answer()) {
      EXPECT_EQ(a->payload, (Bytes{1, 2}));
      found.push_back(a->device);
    }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<uint8_t>{17, witness_address, 200}));
  // Nothing else was on its way: the next answer is the one asked for now.
  EXPECT_EQ(tool.ask(200, READ_OEM_INFO).command, code(READ_OEM_INFO));
}

TEST_F(SimBootLoaderTest, DownloadsImagesByteForByteThenClaimsItsAddressAfterTheDelay) {
  struct Case {
    const char* what;
    ravuzo::Image image;
    Bytes app_info;
  } cases[] = {
      {"Intel HEX above 64 KiB", hex_image(0x0801F000, 6000), {1, 4, 2, 0, 17, 0, 0, 0}},
      {"binary", binary_image(3000), {3, 1, 0, 0, 9, 0, 0, 0}},
  };
  auto device = add_device(17);
  device->set_start_delay(0.25);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device->reset_to_boot();
    host.call([] {});
    const std::size_t claims_before = claims(17);
    const std::size_t chunks = test::chunk_payloads(test::binary_records(c.image.hexdata())).size();
    EXPECT_EQ(download(17, c.image), chunks);
    EXPECT_EQ(device->flash(), c.image.content());
    EXPECT_EQ(tool.ask(17, READ_APP_INFO), (Answer{17, code(READ_APP_INFO), c.app_info}));

    EXPECT_EQ(tool.ask(17, JUMP_TO_APP), (Answer{17, code(JUMP_TO_APP), {}}));
    EXPECT_EQ(device->mode(), BootMode::application);
    // Not before the delay has passed on the host's clock.
    clock->advance(0.2);
    host.call([] {});
    tool.send(17, READ_BOOT_INFO);  // the boot loader no longer runs
    EXPECT_FALSE(witness_after([](const std::optional<Answer>& a) { EXPECT_FALSE(a); }));
    // Once the witness's OEM answer has reached the J1939 tool, so has everything sent before it.
    EXPECT_EQ(tool.ask(witness_address, READ_OEM_INFO).command, code(READ_OEM_INFO));
    ASSERT_TRUE(j1939.wait_for([](const j1939::PDU& p) {
      return p.sa() == witness_address && p.pf() == 0xD6 && p.data().size() >= 2 &&
             p.data()[1] == code(READ_OEM_INFO);
    }));
    EXPECT_EQ(claims(17), claims_before);
    EXPECT_FALSE(device->application_running());

    clock->advance(0.1);
    const auto claim = j1939.wait_for(from(j1939::J1939_PGN_ADDRESS_CLAIMED, 17));
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->can_id(), 0x18EEFF11u);
    EXPECT_TRUE(device->application_running());
  }
  // Back in boot mode the J1939 side is silent and the loader answers again.
  device->reset_to_boot();
  host.call([] {});
  EXPECT_FALSE(device->application_running());
  EXPECT_EQ(tool.ask(17, READ_BOOT_INFO), (Answer{17, code(READ_BOOT_INFO), {1, 2}}));
}

TEST_F(SimBootLoaderRealTimeTest, ApplicationIdentifiesWithTheVersionInFlash) {
  auto device = add_device(17);
  device->set_start_delay(0.01);
  ASSERT_GT(download(17, hex_image(0x00010000, 2000, 17)), 0u);
  // Requests before the jump go unanswered: no application runs yet.
  j1939.request(j1939::J1939_PGN_SOFT, 17);
  EXPECT_EQ(tool.ask(17, JUMP_TO_APP), (Answer{17, code(JUMP_TO_APP), {}}));
  ASSERT_TRUE(j1939.wait_for(from(j1939::J1939_PGN_ADDRESS_CLAIMED, 17)));
  for (const auto& pdu : j1939.log())
    EXPECT_FALSE(pdu.sa() == 17 && pdu.pgn() == j1939::J1939_PGN_SOFT);

  j1939.request(j1939::J1939_PGN_SOFT, 17);  // RTS/CTS to the tool
  auto soft = j1939.wait_for(from(j1939::J1939_PGN_SOFT, 17));
  ASSERT_TRUE(soft);
  EXPECT_EQ(text_of(*soft), "VER 1.4.2+17*");

  device->set_fault("wrong_version");
  j1939.request(j1939::J1939_PGN_SOFT, j1939::J1939_ADDR_GLOBAL);  // BAM to all
  soft = j1939.wait_for(from(j1939::J1939_PGN_SOFT, 17));
  ASSERT_TRUE(soft);
  EXPECT_EQ(text_of(*soft), "VER 1.4.2+18*");
  EXPECT_EQ(device->reported_version(), "1.4.2+18");
}

TEST_F(SimBootLoaderTest, SilentAndNakDevicesRunTheToolIntoItsTimeouts) {
  auto device = add_device(17);
  device->set_fault("silent");
  tool.send(17, ERASE_FLASH, erase_all);
  witness_after([](const std::optional<Answer>& a) { EXPECT_FALSE(a); });

  device->set_fault("nak");
  EXPECT_EQ(tool.ask(17, READ_BOOT_INFO), (Answer{17, NAK_CODE, {code(READ_BOOT_INFO)}}));
  EXPECT_EQ(download(17, hex_image(0, 100)), 0u);

  device->set_fault("");
  EXPECT_EQ(tool.ask(17, READ_BOOT_INFO), (Answer{17, code(READ_BOOT_INFO), {1, 2}}));
  EXPECT_THROW(device->set_fault("loud"), std::invalid_argument);
}

TEST_F(SimBootLoaderTest, BadCrcPublishesNothingAndTheNextGoodAnswerDecodes) {
  auto device = add_device(17);
  device->set_fault("bad_crc");
  tool.send(17, READ_BOOT_INFO);
  witness_after([](const std::optional<Answer>& a) { EXPECT_FALSE(a); });
  EXPECT_EQ(tool.loader().crc_errors(), 1u);
  device->set_fault("");
  EXPECT_EQ(tool.ask(17, READ_BOOT_INFO), (Answer{17, code(READ_BOOT_INFO), {1, 2}}));
}

TEST_F(SimBootLoaderTest, AnswersCutAfterAnEscapedEotAndAtEveryByteDecode) {
  auto device = add_device(17);
  device->set_fault("split_eot");
  EXPECT_EQ(tool.ask(17, READ_BOOT_INFO), (Answer{17, code(READ_BOOT_INFO), {1, 2, 4}}));
  ASSERT_GE(tool.frames.size(), 2u);
  const auto first = tool.frames.front().payload();
  EXPECT_EQ((Bytes{first.end() - 2, first.end()}), (Bytes{0x10, 0x04}));

  device->set_fault("");
  const auto image = hex_image(0, 64, 0x10010400);  // app info: 1 4 2 0 00 04 01 10
  ASSERT_GT(download(17, image), 0u);
  const Answer whole = tool.ask(17, READ_APP_INFO);
  EXPECT_EQ(whole.payload, (Bytes{1, 4, 2, 0, 0x00, 0x04, 0x01, 0x10}));
  std::size_t length = 0;
  for (const auto& f : tool.frames) length += f.dlc;
  for (std::size_t cut = 1; cut < length; ++cut) {
    SCOPED_TRACE(cut);
    device->set_answer_cuts({cut});
    EXPECT_EQ(tool.ask(17, READ_APP_INFO), whole);
    EXPECT_EQ(tool.frames.front().dlc, std::min<std::size_t>(cut, 8));
  }
}

TEST_F(SimBootLoaderTest, StopAfterChunksLeavesTheDownloadHalfDone) {
  auto device = add_device(17);
  device->set_fault("stop_after_chunks");
  device->set_chunk_limit(3);
  const auto image = hex_image(0, 4000);
  EXPECT_EQ(download(17, image), 3u);
  // The unanswered fourth chunk was written; the rest never came.
  EXPECT_EQ(device->flash().size(), 4u * 16 * 16);  // 16 data bytes a record
  tool.send(17, JUMP_TO_APP);
  witness_after([](const std::optional<Answer>& a) { EXPECT_FALSE(a); });
  // The half image does not verify, so the device stays in its boot loader.
  EXPECT_EQ(device->mode(), BootMode::boot);
}

}  // namespace
}  // namespace corvel::sim
