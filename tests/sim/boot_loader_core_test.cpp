/*
 * Drives a BootLoaderCore only through CAN frames that LoaderTool builds and reads, with no bus
 * between them. The Bench passes each request frame to receive(), keeps the frames the core
 * answers with and the last BootEvent that is not none, and hands those frames back to the tool
 * for decoding. The tests cover addressing, scanning, programming through ERASE_FLASH and then
 * PROGRAM_FLASH chunks, and NAK answers that carry the refused command. They also cover the jump
 * into application mode and back, both application checks, reassembly of split or interleaved
 * requests, and recovery from garbage.
 */
#include "sim/boot_loader_core.h"

#include <gtest/gtest.h>

#include "ravuzo/image.h"
#include "ravuzo/image_builder.h"
#include "ravuzo/protocol.h"
#include "sim/loader_tool.h"

namespace corvel::sim {
namespace {

using ravuzo::RAVuzoCommand;
using enum ravuzo::RAVuzoCommand;
using test::Answer;
using test::Bytes;
using test::LoaderTool;

// This is the address of every Bench core; a request to any other destination, such as 18 below,
// gets no frame back.
constexpr uint8_t device = 17;
constexpr uint8_t NAK_CODE = 0xFF;
// Eight 0xFF bytes is the only non-empty ERASE_FLASH payload the tests see accepted; a payload
// holding other bytes is NAKed.
const Bytes erase_all(8, 0xFF);

uint8_t code(RAVuzoCommand c) {
  return static_cast<uint8_t>(c);
}

// A device and a tool joined by hand: every request frame goes to the device, every frame the
// device sends goes to the tool.
struct Bench {
  BootLoaderCore core{BootLoaderConfig{.address = device}};
  LoaderTool tool;
  std::vector<canio::Message> sent;  // everything the device sent since the last exchange
  // This is the last event that is not none in one exchange; it is reset at the start of each
  // exchange so an event never carries over.
  BootEvent event = BootEvent::none;

  std::vector<Answer> exchange(RAVuzoCommand command, const Bytes& payload = {},
                               uint8_t to = device) {
    return exchange_frames(tool.request(to, command, payload));
  }

  std::vector<Answer> exchange_frames(const std::vector<canio::Message>& frames) {
    // Both are cleared here so that sent and event describe only this request's frames.
    sent.clear();
    event = BootEvent::none;
    for (const auto& frame : frames) {
      auto reaction = core.receive(frame);
      sent.insert(sent.end(), reaction.frames.begin(), reaction.frames.end());
      if (reaction.event != BootEvent::none) event = reaction.event;
    }
    // All collected frames go to the tool at once, so an answer that the device splits over
    // several frames comes back as one Answer.
    return tool.receive_all(sent);
  }

  // One answer with this command from the device.
  Bytes expect_answer(RAVuzoCommand command, const Bytes& payload = {}) {
    auto answers = exchange(command, payload);
    // Both zero answers (an ignored or dropped request) and several answers fail the test; an
    // empty payload is returned so the caller can go on.
    if (answers.size() != 1) {
      ADD_FAILURE() << answers.size() << " answers to " << ravuzo::command_name(command);
      return {};
    }
    EXPECT_EQ(answers[0].device, device);
    // A refused request answers with NAK_CODE, so this check fails and prints the core's
    // last_refusal text as the reason.
    EXPECT_EQ(answers[0].command, code(command)) << "refused: " << core.last_refusal();
    return answers[0].payload;
  }

  void program(const std::string& hex_text) {
    // Flash is erased first because FlashMemory refuses a byte that is already programmed. The hex
    // text is then sent as binary records, 16 records per PROGRAM_FLASH payload, and each payload
    // must be acknowledged with an empty answer.
    EXPECT_TRUE(expect_answer(ERASE_FLASH, erase_all).empty());
    for (const auto& chunk : test::chunk_payloads(test::binary_records(hex_text)))
      EXPECT_TRUE(expect_answer(PROGRAM_FLASH, chunk).empty());
  }
};

// Builds an image with a `body`-byte body and the given build number, and wraps it as Intel HEX
// text at `base` with 32 data bytes per record, so that programming goes through the hex path.
ravuzo::Image image_at(uint32_t base, std::size_t body, uint32_t build = 17) {
  ravuzo::test::ImagePlan plan;
  plan.body = ravuzo::test::body_pattern(body);
  plan.build = build;
  const auto bytes = ravuzo::test::build_image(plan).bytes;
  const std::string text = ravuzo::test::to_hex_text(bytes, base, 32);
  return ravuzo::Image("image.hex", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(BootLoaderCore, AnswersQueriesToTheAskingToolOnly) {
  Bench bench;
  EXPECT_EQ(bench.expect_answer(READ_BOOT_INFO), (Bytes{1, 2}));
  ASSERT_FALSE(bench.sent.empty());
  for (const auto& frame : bench.sent) {
    // The answer identifier holds the tool address 39 (0x27) in the destination byte and the
    // device 17 (0x11) in the low byte, the reverse of the request's 0x18D61127.
    EXPECT_EQ(frame.arbitration_id, 0x18D62711u);
    EXPECT_TRUE(frame.is_extended_id);
  }
  EXPECT_EQ(bench.expect_answer(READ_OEM_INFO), (Bytes{'Q', 'u', 'e', 'n', 'l', 'a', 'r'}));
  EXPECT_TRUE(bench.expect_answer(READ_APP_INFO).empty());  // erased: no application

  // Another tool address gets its own answer; another device address gets none.
  LoaderTool other(0x42);
  auto frames = other.request(device, READ_BOOT_INFO);
  // Only the first frame is fed, because a READ_BOOT_INFO request without payload is answered from
  // that frame alone.
  auto reaction = bench.core.receive(frames[0]);
  ASSERT_FALSE(reaction.frames.empty());
  // Tool 0x42 gets 0x18D64211: the answer goes to whichever tool asked.
  EXPECT_EQ(reaction.frames[0].arbitration_id, 0x18D64211u);
  EXPECT_EQ(other.receive_all(reaction.frames),
            (std::vector<Answer>{{device, code(READ_BOOT_INFO), {1, 2}}}));
  // This request is addressed to device 18, and no frame at all comes back.
  EXPECT_TRUE(bench.exchange(READ_BOOT_INFO, {}, 18).empty());
  EXPECT_TRUE(bench.sent.empty());
  // Standard identifiers are no loader frames.
  auto standard = bench.tool.request(device, READ_BOOT_INFO);
  standard[0].is_extended_id = false;
  EXPECT_TRUE(bench.exchange_frames(standard).empty());
  // Four requests were served: boot, OEM and application info from the bench tool, and boot info
  // from tool 0x42. The request to device 18 and the frame with a standard identifier are not
  // counted.
  EXPECT_EQ(bench.core.requests(), 4u);
}

TEST(BootLoaderCore, ScanReachesOnlyTheDeviceAddress) {
  Bench bench;
  std::vector<canio::Message> frames;
  // One request goes to each address from 0 to 253 except the tool's own 39, all fed in one
  // exchange; only the request to 17 may be answered.
  for (int a = 0; a <= 253; ++a)
    if (a != bench.tool.address())
      for (auto& f : bench.tool.request(static_cast<uint8_t>(a), READ_BOOT_INFO))
        frames.push_back(f);
  const auto answers = bench.exchange_frames(frames);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Answer{device, code(READ_BOOT_INFO), {1, 2}}));
}

TEST(BootLoaderCore, ProgramsHexAndBinaryImagesByteForByte) {
  struct Case {
    const char* what;
    ravuzo::Image image;
  } cases[] = {
      {"hex above 64 KiB, across a page", image_at(0x0801FF00, 700)},
      {"hex at 0", image_at(0, 300)},
      {"binary",
       [] {
         ravuzo::test::ImagePlan plan;
         plan.body = ravuzo::test::body_pattern(1000);
         return ravuzo::Image("image.bin", ravuzo::test::build_image(plan).bytes);
       }()},
  };
  // Each case gets a new Bench, so flash starts erased every time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    // hexdata() is used for the binary case too, so all three cases go through the same program()
    // path.
    bench.program(c.image.hexdata());
    // The flash content must equal the image byte for byte. In the first case the image starts at
    // 0x0801FF00 and its 700-byte body alone reaches 0x080201BC, across the 0x08020000 boundary.
    EXPECT_EQ(bench.core.flash().content(), c.image.content());
    EXPECT_EQ(bench.expect_answer(READ_APP_INFO), (Bytes{1, 4, 2, 0, 17, 0, 0, 0}));
  }
}

TEST(BootLoaderCore, EraseTakesTheWholeAreaOnly) {
  Bench bench;
  bench.program(image_at(0, 100).hexdata());
  // These eight bytes are not all 0xFF, so the request is refused with NAK_CODE and the command as
  // payload, and flash keeps its image.
  const auto refused = bench.exchange(ERASE_FLASH, {0x00, 0x10, 0, 0, 0xFF, 0xFF, 0, 0});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], (Answer{device, NAK_CODE, {code(ERASE_FLASH)}}));
  EXPECT_FALSE(bench.core.flash().content().empty());
  EXPECT_TRUE(bench.expect_answer(ERASE_FLASH).empty());  // no payload: everything
  EXPECT_TRUE(bench.core.flash().content().empty());
}

TEST(BootLoaderCore, RefusedChunksAreNakedAndWriteNothing) {
  Bench bench;
  // Flash is erased first; the answer to the erase is not checked here.
  bench.expect_answer(ERASE_FLASH, erase_all);
  auto records = test::binary_records(image_at(0, 100).hexdata());
  Bytes chunk = test::chunk_payloads(records)[0];
  chunk[chunk.size() - 1] ^= 0x01;  // checksum of the last record
  const auto answers = bench.exchange(PROGRAM_FLASH, chunk);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Answer{device, NAK_CODE, {code(PROGRAM_FLASH)}}));
  EXPECT_NE(bench.core.last_refusal().find("bad checksum"), std::string::npos);
  // Nothing from the chunk is written, not even the records before the faulty one.
  EXPECT_TRUE(bench.core.flash().content().empty());
  // Unknown and unused commands are refused the same way.
  for (int c : {0x00, 0x04, 0x80, 0x86, 0x42}) {
    // A NAK request is built only to get a frame with the right identifier; its payload is then
    // replaced by an encoded frame that holds command c alone.
    auto frames = bench.tool.request(device, RAVuzoCommand::NAK);
    const Bytes stuffed = ravuzo::encode(c);
    frames[0].set_payload(stuffed);
    // The NAK payload echoes the refused command byte, for example 0x42.
    EXPECT_EQ(bench.exchange_frames(frames),
              (std::vector<Answer>{{device, NAK_CODE, {static_cast<uint8_t>(c)}}}));
  }
}

TEST(BootLoaderCore, JumpStartsAVerifiedApplicationAndLeavesTheLoader) {
  Bench bench;
  // Nothing in flash: refused, still in boot mode.
  EXPECT_EQ(bench.exchange(JUMP_TO_APP),
            (std::vector<Answer>{{device, NAK_CODE, {code(JUMP_TO_APP)}}}));
  // A refused jump leaves the mode unchanged and sets no software identification.
  EXPECT_EQ(bench.core.mode(), BootMode::boot);
  EXPECT_FALSE(bench.core.software_identification());

  // Build 42 comes back as the "+42" of the reported version and of the identification string.
  bench.program(image_at(0x10000, 500, 42).hexdata());
  EXPECT_TRUE(bench.expect_answer(JUMP_TO_APP).empty());
  EXPECT_EQ(bench.event, BootEvent::jumped);
  EXPECT_EQ(bench.core.mode(), BootMode::application);
  EXPECT_EQ(bench.core.reported_version(), "1.4.2+42");
  const std::string id = "VER 1.4.2+42*";
  EXPECT_EQ(bench.core.software_identification(), Bytes(id.begin(), id.end()));
  // The boot loader no longer runs.
  EXPECT_TRUE(bench.exchange(READ_BOOT_INFO).empty());
  // The core does not even send a NAK: in application mode it sends nothing.
  EXPECT_TRUE(bench.sent.empty());

  // reset_to_boot clears the reported version, and queries are answered again.
  bench.core.reset_to_boot();
  EXPECT_FALSE(bench.core.reported_version());
  EXPECT_EQ(bench.expect_answer(READ_BOOT_INFO), (Bytes{1, 2}));
}

TEST(BootLoaderCore, HalfWrittenImageStartsOnlyUnderTheHeaderCheck) {
  // A 2000-byte body at 32 bytes per record gives at least 63 data records, so there are more than
  // three chunks of 16 and the first chunk alone holds only part of the image.
  const auto chunks = test::chunk_payloads(test::binary_records(image_at(0, 2000).hexdata()));
  ASSERT_GT(chunks.size(), 3u);
  for (AppCheck check : {AppCheck::image, AppCheck::header}) {
    Bench bench;
    // This replaces only the core, to select the check; the bench's tool and its buffers stay as
    // they were.
    bench.core = BootLoaderCore(BootLoaderConfig{.address = device, .app_check = check});
    bench.expect_answer(ERASE_FLASH, erase_all);
    bench.expect_answer(PROGRAM_FLASH, chunks[0]);
    const auto answers = bench.exchange(JUMP_TO_APP);
    ASSERT_EQ(answers.size(), 1u);
    // AppCheck::header accepts what the first chunk holds, while AppCheck::image needs the whole
    // image and NAKs.
    EXPECT_EQ(answers[0].command, check == AppCheck::header ? code(JUMP_TO_APP) : NAK_CODE);
  }
}

TEST(BootLoaderCore, RequestsCutAnywhereAndFromTwoToolsAtOnceAreReassembled) {
  Bench bench;
  const Bytes payload{0x10, 0x01, 0x04, 0x10, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The whole encoded request is cut below into two frames at every position from 1 to its size
  // minus 1.
  const Bytes stuffed = ravuzo::encode(ERASE_FLASH, payload);
  for (std::size_t cut = 1; cut < stuffed.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto frames = bench.tool.request(device, ERASE_FLASH);
    std::vector<canio::Message> pieces;
    for (auto field : split_data_fields(stuffed, std::vector<std::size_t>{cut})) {
      frames[0].set_payload(field);
      pieces.push_back(frames[0]);
    }
    // The payload is not all FF, so the device refuses it, after reading it whole.
    EXPECT_EQ(bench.exchange_frames(pieces),
              (std::vector<Answer>{{device, NAK_CODE, {code(ERASE_FLASH)}}}));
  }

  // Two tools' frames interleaved: each collection is kept apart.
  LoaderTool second(0x50);
  const auto a = bench.tool.request(device, ERASE_FLASH, erase_all);
  const auto b = second.request(device, ERASE_FLASH, erase_all);
  // erase_all with its framing needs two frames per request, and these are fed interleaved as a0,
  // b0, a1, b1.
  ASSERT_EQ(a.size(), 2u);
  std::vector<canio::Message> sent;
  for (const auto& f : {a[0], b[0], a[1], b[1]})
    for (const auto& out : bench.core.receive(f).frames) sent.push_back(out);
  // Each tool decodes exactly one answer from the mixed output, so the core kept a separate
  // collection for each tool address.
  EXPECT_EQ(bench.tool.receive_all(sent).size(), 1u);
  EXPECT_EQ(second.receive_all(sent).size(), 1u);
}

TEST(BootLoaderCore, GarbageIsDroppedAndTheNextRequestIsServed) {
  Bench bench;
  auto frames = bench.tool.request(device, READ_BOOT_INFO);
  canio::Message junk = frames[0];
  junk.set_payload(Bytes{0x55, 0x01, 0x02});  // no SOH
  EXPECT_TRUE(bench.exchange_frames({junk}).empty());
  // A request with a bad CRC goes unanswered.
  canio::Message bad = frames[0];
  bad.set_payload(encode_with_bad_crc(code(READ_BOOT_INFO), {}));
  EXPECT_TRUE(bench.exchange_frames({bad}).empty());
  // A collection that never ends is given up.
  canio::Message endless = frames[0];
  // This frame starts a collection that the following frames of 0x55 extend without ever
  // completing it.
  endless.set_payload(Bytes{0x01, 0x03, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55});
  std::vector<canio::Message> flood{endless};
  endless.set_payload(Bytes(8, 0x55));
  // receive_limit / 8 + 1 frames of 8 bytes carry the collection past receive_limit, so the core
  // gives it up.
  flood.insert(flood.end(), BootLoaderCore::receive_limit / 8 + 1, endless);
  EXPECT_TRUE(bench.exchange_frames(flood).empty());
  // The next well-formed request is answered, so the abandoned collection left no bytes behind.
  EXPECT_EQ(bench.expect_answer(READ_BOOT_INFO), (Bytes{1, 2}));
  // Only this last request counts; the junk, the bad CRC and the endless collection are not
  // counted.
  EXPECT_EQ(bench.core.requests(), 1u);
}

}  // namespace
}  // namespace corvel::sim
