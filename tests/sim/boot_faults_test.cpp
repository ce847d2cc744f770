// The simulated boot loader's faults and the cutting of its answers into CAN frames, seen from a
// tool built from the loader's value library.
#include <gtest/gtest.h>

#include "ravuzo/image.h"
#include "ravuzo/image_builder.h"
#include "ravuzo/protocol.h"
#include "sim/boot_loader_core.h"
#include "sim/loader_tool.h"

namespace corvel::sim {
namespace {

using ravuzo::RAVuzoCommand;
using enum ravuzo::RAVuzoCommand;
using test::Answer;
using test::Bytes;
using test::LoaderTool;

constexpr uint8_t device = 0x2A;
// The command byte of a refusal, as the tool sees it.
constexpr uint8_t NAK_CODE = 0xFF;
// The erase payload used by every download here.
const Bytes erase_all(8, 0xFF);

uint8_t code(RAVuzoCommand c) {
  return static_cast<uint8_t>(c);
}

// Only the build number varies between callers. The image is built, written as hex text at
// 0x00040000 and loaded back the way the tool loads a file.
ravuzo::Image small_image(uint32_t build = 17) {
  ravuzo::test::ImagePlan plan;
  plan.body = ravuzo::test::body_pattern(900);
  plan.build = build;
  const std::string text =
      ravuzo::test::to_hex_text(ravuzo::test::build_image(plan).bytes, 0x00040000, 16);
  return ravuzo::Image("image.hex", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Runs a whole download against a device and records what the tool saw of each request.
struct Download {
  // Core and tool talk directly, with no bus: each request frame goes to the core, and every frame
  // it answers with is collected.
  BootLoaderCore core{BootLoaderConfig{.address = device}};
  LoaderTool tool;
  std::vector<canio::Message> last_frames;  // what the device sent for the last request
  bool jumped = false;

  std::vector<Answer> send(RAVuzoCommand command, const Bytes& payload = {}) {
    last_frames.clear();
    for (const auto& frame : tool.request(device, command, payload)) {
      auto reaction = core.receive(frame);
      last_frames.insert(last_frames.end(), reaction.frames.begin(), reaction.frames.end());
      // Once any reaction reports a jump, jumped stays true.
      jumped = jumped || reaction.event == BootEvent::jumped;
    }
    // Decodes all frames of the last request at once; an empty vector means no complete answer
    // reached the tool.
    return tool.receive_all(last_frames);
  }

  // Answers to: boot info, erase, each chunk, jump — in that order, one entry per request.
  std::vector<std::vector<Answer>> run(const ravuzo::Image& image) {
    std::vector<std::vector<Answer>> seen;
    seen.push_back(send(READ_BOOT_INFO));
    seen.push_back(send(ERASE_FLASH, erase_all));
    // One PROGRAM_FLASH request goes out for each chunk of records, as the tool cuts them.
    for (const auto& chunk : test::chunk_payloads(test::binary_records(image.hexdata())))
      seen.push_back(send(PROGRAM_FLASH, chunk));
    seen.push_back(send(JUMP_TO_APP));
    return seen;
  }
};

TEST(BootFaults, NamesRoundTrip) {
  // Every fault's name maps back to the same fault.
  for (std::size_t i = 0; i < boot_fault_count; ++i) {
    const auto fault = static_cast<BootFault>(i);
    EXPECT_EQ(to_boot_fault(boot_fault_name(fault)), fault);
  }
  EXPECT_EQ(boot_fault_name(BootFault::split_eot), "split_eot");
  EXPECT_FALSE(to_boot_fault("loud"));
}

TEST(BootFaults, SilentDeviceDoesTheWorkButAnswersNothing) {
  Download d;
  d.core.set_fault(BootFault::silent);
  const auto image = small_image();
  // No request got an answer, yet the flash holds the image and the jump happened.
  for (const auto& answers : d.run(image)) EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(d.last_frames.empty());
  EXPECT_EQ(d.core.flash().content(), image.content());
  EXPECT_TRUE(d.jumped);
}

TEST(BootFaults, NakRefusesEveryRequestAndDoesNothing) {
  Download d;
  d.core.set_fault(BootFault::nak);
  const auto seen = d.run(small_image());
  const uint8_t expected_codes[] = {code(READ_BOOT_INFO), code(ERASE_FLASH)};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].size(), 1u) << i;
    EXPECT_EQ(seen[i][0].command, NAK_CODE);
    // Picks the request that entry i answered: boot info and erase first, the jump last, chunks in
    // between.
    const uint8_t refused = i < 2                 ? expected_codes[i]
                            : i + 1 < seen.size() ? code(PROGRAM_FLASH)
                                                  : code(JUMP_TO_APP);
    EXPECT_EQ(seen[i][0].payload, Bytes{refused});
  }
  // The refused requests changed nothing: the flash is empty and there was no jump.
  EXPECT_TRUE(d.core.flash().content().empty());
  EXPECT_FALSE(d.jumped);
  d.core.clear_faults();
  // Once the fault is cleared, boot info answers normally with {1, 2}.
  EXPECT_EQ(d.send(READ_BOOT_INFO), (std::vector<Answer>{{device, code(READ_BOOT_INFO), {1, 2}}}));
}

TEST(BootFaults, BadCrcAnswersPublishNothingAndTheNextGoodOneDecodes) {
  Download d;
  d.core.set_fault(BootFault::bad_crc);
  const auto image = small_image();
  const auto seen = d.run(image);
  for (const auto& answers : seen) EXPECT_TRUE(answers.empty());
  // One CRC error per request: each answer reached the tool and was dropped there.
  EXPECT_EQ(d.tool.crc_errors(), seen.size());
  EXPECT_EQ(d.core.flash().content(), image.content());

  // After the jump, this brings back the loader so the next read is answered by it.
  d.core.reset_to_boot();
  d.core.clear_fault(BootFault::bad_crc);
  EXPECT_EQ(
      d.send(READ_OEM_INFO),
      (std::vector<Answer>{{device, code(READ_OEM_INFO), {'Q', 'u', 'e', 'n', 'l', 'a', 'r'}}}));
}

TEST(BootFaults, SplitEotEndsACanFrameInAnEscapedEotInEveryAnswer) {
  Download d;
  d.core.set_fault(BootFault::split_eot);
  const auto image = small_image(4);  // app info then holds a 0x04 of its own: 1 4 2 0 4 0 0 0
  // Sends one request and checks its payload. It then feeds the device's frames to a fresh tool
  // one at a time: a non-final frame ending in the escaped pair 10 04 must leave the answer open.
  auto check = [&](RAVuzoCommand command, const Bytes& payload, const Bytes& expected) {
    SCOPED_TRACE(ravuzo::command_name(command));
    const auto answers = d.send(command, payload);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, expected);
    // Feed the frames again one by one: after a frame ending in 10 04 the tool waits for more.
    LoaderTool fresh;
    bool cut_seen = false;
    for (std::size_t i = 0; i < d.last_frames.size(); ++i) {
      const auto data = d.last_frames[i].payload();
      const bool ends_escaped =
          data.size() >= 2 && data[data.size() - 2] == 0x10 && data.back() == 0x04;
      const auto answer = fresh.receive(d.last_frames[i]);
      if (ends_escaped && i + 1 < d.last_frames.size()) {
        cut_seen = true;
        EXPECT_FALSE(answer);
        EXPECT_TRUE(fresh.collecting(device));
      }
    }
    EXPECT_TRUE(cut_seen);
  };
  // Boot info, which normally answers {1, 2}, gains a 0x04 under this fault. Erase, chunk and jump
  // answers come back as {4}, so each answer holds an escaped EOT to split at.
  check(READ_BOOT_INFO, {}, {1, 2, 4});
  check(ERASE_FLASH, erase_all, {4});
  for (const auto& chunk : test::chunk_payloads(test::binary_records(image.hexdata())))
    check(PROGRAM_FLASH, chunk, {4});
  EXPECT_EQ(d.core.flash().content(), image.content());
  // App info already holds 0x04 bytes and comes back unchanged.
  check(READ_APP_INFO, {}, {1, 4, 2, 0, 4, 0, 0, 0});
  check(JUMP_TO_APP, {}, {4});
}

TEST(BootFaults, StopAfterChunksGoesSilentButStillProgramsAndJumps) {
  Download d;
  d.core.set_fault(BootFault::stop_after_chunks);
  // With a limit of 2, only the first two chunks get an answer.
  d.core.set_chunk_limit(2);
  const auto image = small_image();
  const auto seen = d.run(image);
  // More than five entries means boot info, erase, at least three chunks and the jump, so at least
  // one chunk goes unanswered.
  ASSERT_GT(seen.size(), 5u);
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].size(), i < 4 ? 1u : 0u) << i;  // boot info, erase, chunks 1 and 2
  EXPECT_EQ(d.core.flash().content(), image.content());
  EXPECT_TRUE(d.jumped);

  // A new download starts counting again at its erase.
  d.core.reset_to_boot();
  // The erase is answered again and restarts the chunk count at 0.
  EXPECT_EQ(d.send(ERASE_FLASH, erase_all).size(), 1u);
  EXPECT_EQ(d.core.chunks(), 0u);
}

TEST(BootFaults, WrongVersionIsReportedAfterTheJump) {
  Download d;
  d.core.set_fault(BootFault::wrong_version);
  d.run(small_image(17));
  ASSERT_TRUE(d.jumped);
  // The fault reports the true build plus one: build 17 shows as 1.4.2+18.
  EXPECT_EQ(d.core.reported_version(), "1.4.2+18");
  d.core.set_wrong_version("2.0.0+1");
  const std::string id = "VER 2.0.0+1*";
  // The identification wraps the version as VER, a space, the version and a star.
  EXPECT_EQ(d.core.software_identification(), Bytes(id.begin(), id.end()));
  d.core.clear_fault(BootFault::wrong_version);
  EXPECT_EQ(d.core.reported_version(), "1.4.2+17");
}

TEST(AnswerCuts, AnAnswerCutAtAnyByteDecodesOnceWhole) {
  // App info of build 0x10010400 has payload 1 4 2 0 00 04 01 10: stuffed 0x04, 0x01 and 0x10.
  Download d;
  d.run(small_image(0x10010400));
  // The download leaves the device in its app; resetting brings back the loader, which answers the
  // reads.
  d.core.reset_to_boot();
  const Bytes app_info{1, 4, 2, 0, 0x00, 0x04, 0x01, 0x10};
  for (RAVuzoCommand command : {READ_APP_INFO, READ_BOOT_INFO, READ_OEM_INFO}) {
    const auto whole = d.send(command);
    ASSERT_EQ(whole.size(), 1u);
    if (command == READ_APP_INFO) {
      EXPECT_EQ(whole[0].payload, app_info);
    }
    std::size_t length = 0;
    for (const auto& f : d.last_frames) length += f.dlc;
    // Each cut runs from after the first byte to before the last byte of the whole answer, whose
    // length is summed from the uncut frames' DLCs.
    for (std::size_t cut = 1; cut < length; ++cut) {
      SCOPED_TRACE(testing::Message() << ravuzo::command_name(command) << " cut after " << cut);
      d.core.set_answer_cuts({cut});
      LoaderTool fresh;
      d.send(command);
      // A cut past 8 still gives a full 8-byte first frame.
      EXPECT_EQ(d.last_frames.front().dlc, std::min<std::size_t>(cut, 8));
      // Only the last frame completes the answer.
      for (std::size_t i = 0; i < d.last_frames.size(); ++i) {
        const auto answer = fresh.receive(d.last_frames[i]);
        if (i + 1 < d.last_frames.size())
          EXPECT_FALSE(answer) << "early at frame " << i;
        else
          EXPECT_EQ(answer, whole[0]);
      }
      // After the last frame nothing stays open for the device.
      EXPECT_FALSE(fresh.collecting(device));
    }
    // Clears the cuts so that the next command's whole answer is sent and measured uncut.
    d.core.set_answer_cuts({});
  }
}

}  // namespace
}  // namespace corvel::sim
