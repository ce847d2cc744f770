// The loader's wire side without the engine: responses collected and decoded per device, requests
// cut into CAN frames by the transmitter (on a scripted bus where the adapter must fail on cue),
// the version text of a software identification, and the records and progress of a download.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "canio/bus.h"
#include "canio/errors.h"
#include "ravuzo/errors.h"
#include "ravuzo/protocol.h"
#include "ravuzo/service/download_records.h"
#include "ravuzo/service/response_assembler.h"
#include "ravuzo/service/software_version.h"
#include "ravuzo/service/transmitter.h"

using namespace corvel;
using namespace corvel::ravuzo;

namespace {

using Bytes = std::vector<uint8_t>;

// Every loader frame in these tests is extended; the one 11-bit case clears is_extended_id after
// building the frame.
canio::Message can_frame(uint32_t id, std::span<const uint8_t> data) {
  canio::Message m;
  m.arbitration_id = id;
  m.is_extended_id = true;
  m.set_payload(data);
  return m;
}

// The stuffed answer cut into CAN frames, each ending at one of `cuts` or after 8 bytes.
std::vector<canio::Message> answer_frames(uint32_t id, const Bytes& stuffed, std::vector<std::size_t> cuts = {}) {
  std::vector<canio::Message> frames;
  std::size_t at = 0;
  while (at < stuffed.size()) {
    // Each frame ends at whichever comes first: 8 bytes on, or the first cut strictly inside that
    // span. A cut at or before the frame's start is ignored. With 10 stuffed bytes and no cuts the
    // frames are 8 and 2 bytes; with cuts {3} they are 3 and 7.
    std::size_t end = std::min(at + 8, stuffed.size());
    for (std::size_t cut : cuts)
      if (cut > at && cut < end) end = cut;
    frames.push_back(can_frame(id, std::span<const uint8_t>(stuffed).subspan(at, end - at)));
    at = end;
  }
  return frames;
}

// Collects every response the frames complete.
std::vector<Response> feed(ResponseAssembler& assembler, const std::vector<canio::Message>& frames,
                           uint8_t tool = 39) {
  std::vector<Response> out;
  // A frame that leaves an answer unfinished adds nothing, and an error thrown by add propagates
  // out of feed, which the error tests rely on.
  for (const auto& f : frames)
    if (auto r = assembler.add(f, tool)) out.push_back(*r);
  return out;
}

// A bus whose sends fail with ENOBUFS the given number of times in a row before each success,
// recording what went through.
class CongestedBus final : public canio::Bus {
public:
  // A count of 0 never fails: each send sees m_left at 0, goes through and resets it to 0.
  explicit CongestedBus(int failures_per_frame) : m_failures(failures_per_frame) {}
  ~CongestedBus() override { shutdown(); }
  std::vector<canio::Message> sent;
  int attempts = 0;
  std::string channel_info() const override { return "congested"; }

protected:
  void send_internal(const canio::Message& frame) override {
    ++attempts;
    // Post-decrement: with 10 failures, attempts 1 to 10 see 10 down to 1 and throw, and the 11th
    // sees 0 and succeeds. Each frame therefore costs failures + 1 attempts.
    if (m_left-- > 0) throw canio::CanOperationError("No buffer space available", ENOBUFS);
    m_left = m_failures;
    sent.push_back(frame);
  }
  std::optional<canio::Message> recv_internal(Duration) override { return std::nullopt; }
  void shutdown_internal() override {}

private:
  int m_failures;
  // Initialised from m_failures, which is declared above and so is already set.
  int m_left = m_failures;
};

}  // namespace

// Request ids carry the device in the second byte and the tool in the lowest (0x18D61127 for
// device 17 = 0x11, tool 39 = 0x27). Accepted answer ids swap these two bytes, ending in 27 11,
// while the top byte may vary.
TEST(ResponseAssembler, AcceptsAnswersToTheToolWhateverThePriorityAndIgnoresOthers) {
  const Bytes answer = encode(RAVuzoCommand::READ_BOOT_INFO, Bytes{1, 2});
  struct Case {
    uint32_t id;
    bool accepted;
  };
  // The rejected ids have tool 0x28 instead of 0x27, 0xD5 instead of 0xD6 in the third byte, or
  // the request direction.
  for (const Case& c : {Case{0x18D62711, true}, Case{0x1CD62711, true}, Case{0x19D62711, true},
                        Case{0x18D62811, false}, Case{0x18D52711, false}, Case{0x18D61127, false}}) {
    SCOPED_TRACE(c.id);
    ResponseAssembler assembler;
    const auto got = feed(assembler, answer_frames(c.id, answer));
    if (!c.accepted) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    // The device comes from the id's lowest byte.
    EXPECT_EQ(got[0], (Response{0x11, RAVuzoCommand::READ_BOOT_INFO, Bytes{1, 2}}));
  }
  // An 11-bit frame never is a loader frame.
  canio::Message standard = can_frame(0x711, answer);
  standard.is_extended_id = false;
  ResponseAssembler assembler;
  EXPECT_FALSE(assembler.add(standard, 39));
}

TEST(ResponseAssembler, DecodesAnAnswerCutAtEveryPosition) {
  // The payload holds 0x04 and 0x10, so the stuffed answer has DLE EOT and DLE DLE pairs that a
  // cut can fall after.
  const Bytes payload{0x04, 0x10, 0x01, 0xAA, 0x04};
  const Bytes stuffed = encode(RAVuzoCommand::READ_OEM_INFO, payload);
  // Every cut from after the first byte to before the last, so each stuffed pair is split between
  // its two bytes once.
  for (std::size_t cut = 1; cut < stuffed.size(); ++cut) {
    SCOPED_TRACE(cut);
    ResponseAssembler assembler;
    const auto frames = answer_frames(0x18D62711, stuffed, {cut});
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      EXPECT_FALSE(assembler.add(frames[i], 39)) << "frame " << i << " does not end the answer";
      // After each non-final frame the partial answer stays open for device 0x11.
      EXPECT_TRUE(assembler.collecting(0x11));
    }
    const auto last = assembler.add(frames.back(), 39);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->payload, payload);
    EXPECT_FALSE(assembler.collecting(0x11));
  }
}

TEST(ResponseAssembler, KeepsDevicesApart) {
  const Bytes a = encode(RAVuzoCommand::READ_APP_INFO, Bytes(12, 0x21));
  const Bytes b = encode(RAVuzoCommand::READ_APP_INFO, Bytes(12, 0x42));
  const auto fa = answer_frames(0x18D62711, a), fb = answer_frames(0x18D62712, b);
  ResponseAssembler assembler;
  std::vector<canio::Message> interleaved;
  // The two answers have equal length and their frames alternate; a's last frame comes first, so
  // its response is returned first.
  for (std::size_t i = 0; i < std::max(fa.size(), fb.size()); ++i) {
    if (i < fa.size()) interleaved.push_back(fa[i]);
    if (i < fb.size()) interleaved.push_back(fb[i]);
  }
  const auto got = feed(assembler, interleaved);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Response{0x11, RAVuzoCommand::READ_APP_INFO, Bytes(12, 0x21)}));
  EXPECT_EQ(got[1], (Response{0x12, RAVuzoCommand::READ_APP_INFO, Bytes(12, 0x42)}));
}

TEST(ResponseAssembler, ABadAnswerIsDroppedWithItsErrorAndTheNextOneDecodes) {
  ResponseAssembler assembler;
  Bytes bad = encode(RAVuzoCommand::ERASE_FLASH, Bytes{});
  bad[2] ^= 0x01;  // the CRC's low byte
  EXPECT_THROW(feed(assembler, answer_frames(0x18D62711, bad)), CrcMismatchError);
  // The failed answer's bytes are discarded, leaving nothing collecting for the device.
  EXPECT_FALSE(assembler.collecting(0x11));
  // A frame that breaks the framing throws InvalidFrameError; it is not skipped.
  EXPECT_THROW(feed(assembler, {can_frame(0x18D62711, Bytes{0x02, 0x04})}), InvalidFrameError);
  EXPECT_THROW(feed(assembler, answer_frames(0x18D62711, encode(0x42, Bytes{}))), UnknownCommandError);
  // After three errors in a row the next valid answer still decodes, so none of the errors left
  // stale bytes behind.
  const auto good = feed(assembler, answer_frames(0x18D62711, encode(RAVuzoCommand::ERASE_FLASH, Bytes{})));
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].command, RAVuzoCommand::ERASE_FLASH);
  EXPECT_TRUE(good[0].payload.empty());

  // A NAK is a response like any other.
  const auto nak = feed(assembler, answer_frames(0x18D62711, encode(RAVuzoCommand::NAK, Bytes{0x05})));
  ASSERT_EQ(nak.size(), 1u);
  EXPECT_EQ(nak[0].command, RAVuzoCommand::NAK);
}

TEST(ResponseAssembler, ADeviceThatNeverEndsAFrameIsCutOff) {
  ResponseAssembler assembler;
  // Opens an answer with 0x01, then sends only filler and never an end.
  const Bytes chatter{0x01, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  canio::Message frame = can_frame(0x18D62711, chatter);
  EXPECT_FALSE(assembler.add(frame, 39));
  frame.set_payload(Bytes(8, 0x20));
  std::size_t sent = 8;
  bool thrown = false;
  // Keeps adding 8 filler bytes until add throws. The error must come within buffer_limit + 16
  // bytes in all, and the device's partial answer must be dropped along with it.
  while (sent <= ResponseAssembler::buffer_limit + 8 && !thrown) {
    try {
      assembler.add(frame, 39);
    } catch (const InvalidFrameError&) {
      thrown = true;
    }
    sent += 8;
  }
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(assembler.collecting(0x11));
}

TEST(Transmitter, CutsRequestsIntoFramesOfEightBytes) {
  // Zero failures, so every frame goes out on its first attempt.
  auto bus = std::make_shared<CongestedBus>(0);
  Transmitter tx(bus, std::make_shared<TransmitQueue>(), [] { return uint8_t{39}; });
  // 17 = 0x11 goes into the second byte and 39 = 0x27 into the lowest.
  EXPECT_EQ(Transmitter::request_id(17, 39), 0x18D61127u);

  // send transmits on the caller's thread, so the frames are on the bus when it returns.
  tx.send(Request{17, RAVuzoCommand::READ_BOOT_INFO, {}});
  ASSERT_EQ(bus->sent.size(), 1u);
  EXPECT_EQ(bus->sent[0].arbitration_id, 0x18D61127u);
  EXPECT_TRUE(bus->sent[0].is_extended_id);
  EXPECT_EQ(Bytes(bus->sent[0].payload().begin(), bus->sent[0].payload().end()),
            (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));

  bus->sent.clear();
  // Eight 0xFF bytes encode to 13 bytes, which go out as 8 and then 5.
  tx.send(Request{17, RAVuzoCommand::ERASE_FLASH, Bytes(8, 0xFF)});
  ASSERT_EQ(bus->sent.size(), 2u);
  EXPECT_EQ(bus->sent[0].dlc, 8);
  EXPECT_EQ(bus->sent[1].dlc, 5);
  Bytes joined;
  for (const auto& f : bus->sent) joined.insert(joined.end(), f.payload().begin(), f.payload().end());
  // Joined, the frames give exactly the encoding: cutting adds and drops nothing.
  EXPECT_EQ(joined, encode(RAVuzoCommand::ERASE_FLASH, Bytes(8, 0xFF)));
}

TEST(Transmitter, WaitsOutAFullQueueTenTimesPerFrame) {
  // Ten refusals before every frame: still delivered, in order.
  auto patient = std::make_shared<CongestedBus>(10);
  Transmitter tx(patient, std::make_shared<TransmitQueue>(), [] { return uint8_t{39}; });
  tx.send(Request{17, RAVuzoCommand::ERASE_FLASH, Bytes(8, 0xFF)});
  EXPECT_EQ(patient->sent.size(), 2u);
  // 2 frames × (10 refusals + 1 success) = 22 attempts.
  EXPECT_EQ(patient->attempts, 22);

  // An eleventh refusal in a row ends the thread with the adapter's error.
  auto hopeless = std::make_shared<CongestedBus>(11);
  auto queue = std::make_shared<TransmitQueue>();
  Transmitter stuck(hopeless, queue, [] { return uint8_t{39}; });
  queue->push(Request{17, RAVuzoCommand::JUMP_TO_APP, {}});
  try {
    stuck.run();
    FAIL() << "the send error ends the loop";
  } catch (const canio::CanOperationError& e) {
    EXPECT_EQ(e.error_code(), ENOBUFS);
  }
  // All eleven attempts were refused; the transmitter stopped before a twelfth, which would have
  // succeeded.
  EXPECT_EQ(hopeless->attempts, 11);
  EXPECT_TRUE(hopeless->sent.empty());
}

TEST(Transmitter, OtherSendErrorsEndTheLoopAtOnce) {
  class RefusingBus final : public canio::Bus {
  public:
    ~RefusingBus() override { shutdown(); }
    int attempts = 0;
    std::string channel_info() const override { return "refusing"; }

  protected:
    void send_internal(const canio::Message&) override {
      ++attempts;
      throw canio::CanOperationError("Network is down", ENETDOWN);
    }
    std::optional<canio::Message> recv_internal(Duration) override { return std::nullopt; }
    void shutdown_internal() override {}
  };
  auto bus = std::make_shared<RefusingBus>();
  auto queue = std::make_shared<TransmitQueue>();
  queue->push(Request{17, RAVuzoCommand::JUMP_TO_APP, {}});
  Transmitter tx(bus, queue, [] { return uint8_t{39}; });
  EXPECT_THROW(tx.run(), canio::CanOperationError);
  // Only ENOBUFS is retried; ENETDOWN ends the loop after one attempt.
  EXPECT_EQ(bus->attempts, 1);
}

TEST(Transmitter, ASendErrorOnTheCallersThreadStopsTheTransmitterAndEndsItsLoop) {
  auto bus = std::make_shared<CongestedBus>(11);  // hopeless: every frame refused 11 times
  auto queue = std::make_shared<TransmitQueue>();
  Transmitter tx(bus, queue, [] { return uint8_t{39}; });
  // send_now reports the failure by returning false, not by throwing.
  EXPECT_FALSE(tx.send_now(Request{17, RAVuzoCommand::JUMP_TO_APP, {}}));
  EXPECT_EQ(bus->attempts, 11);
  EXPECT_FALSE(tx.running());
  // Nothing more goes out, from the queue or from the caller; the loop ends with the error.
  EXPECT_FALSE(tx.send_now(Request{17, RAVuzoCommand::READ_BOOT_INFO, {}}));
  queue->push(Request{17, RAVuzoCommand::READ_BOOT_INFO, {}});
  try {
    // run rethrows the stored error without trying again: the count stays at 11 and the queued
    // request never goes out.
    tx.run();
    FAIL() << "the loop ends with the send error";
  } catch (const canio::CanOperationError& e) {
    EXPECT_EQ(e.error_code(), ENOBUFS);
  }
  EXPECT_EQ(bus->attempts, 11);
  EXPECT_TRUE(bus->sent.empty());
}

TEST(Transmitter, RequestsSentFromTwoThreadsKeepTheirFramesTogether) {
  // Records every frame, yielding in each send so that two senders would interleave.
  class SlowBus final : public canio::Bus {
  public:
    ~SlowBus() override { shutdown(); }
    std::vector<canio::Message> sent;
    std::string channel_info() const override { return "slow"; }

  protected:
    void send_internal(const canio::Message& frame) override {
      // Yielding before taking the lock gives another sending thread the chance to get a frame in
      // between.
      std::this_thread::yield();
      std::lock_guard lock(m_mutex);
      sent.push_back(frame);
    }
    std::optional<canio::Message> recv_internal(Duration) override { return std::nullopt; }
    void shutdown_internal() override {}

  private:
    std::mutex m_mutex;
  };
  auto bus = std::make_shared<SlowBus>();
  auto queue = std::make_shared<TransmitQueue>();
  Transmitter tx(bus, queue, [] { return uint8_t{39}; });
  constexpr int rounds = 50;
  // Fifty requests for device 17 wait in the queue for the run thread, while this thread sends
  // fifty for device 18 directly.
  for (int i = 0; i < rounds; ++i) queue->push(Request{17, RAVuzoCommand::PROGRAM_FLASH, Bytes(40, 0x11)});
  {
    std::jthread thread([&](std::stop_token stop) { tx.run(stop); });
    for (int i = 0; i < rounds; ++i) EXPECT_TRUE(tx.send_now(Request{18, RAVuzoCommand::PROGRAM_FLASH, Bytes(40, 0x22)}));
    while (queue->size() > 0) std::this_thread::yield();
    tx.stop();
  }
  // Cut the frames back into requests by their delimiters: every request whole, from one device.
  std::map<uint32_t, int> requests;
  Bytes collected;
  uint32_t id = 0;
  for (const auto& frame : bus->sent) {
    // A new request starts whenever collected is empty, and all its frames must share its id until
    // it decodes.
    if (collected.empty()) id = frame.arbitration_id;
    ASSERT_EQ(frame.arbitration_id, id) << "frames of two requests interleaved";
    collected.insert(collected.end(), frame.payload().begin(), frame.payload().end());
    Bytes decoded;
    try {
      // decode throws IncompleteFrameError until the request's last frame has arrived.
      decoded = decode(collected);
    } catch (const IncompleteFrameError&) {
      continue;
    }
    EXPECT_EQ(decoded, decode(encode(RAVuzoCommand::PROGRAM_FLASH, Bytes(40, id == 0x18D61127u ? 0x11 : 0x22))));
    ++requests[id];
    collected.clear();
  }
  EXPECT_TRUE(collected.empty());
  EXPECT_EQ(requests[0x18D61127u], rounds);
  // 0x18D61227 is the id for device 18 = 0x12.
  EXPECT_EQ(requests[0x18D61227u], rounds);
}

TEST(Transmitter, StopsWhenToldWithNothingQueued) {
  auto bus = std::make_shared<CongestedBus>(0);
  auto queue = std::make_shared<TransmitQueue>();
  Transmitter tx(bus, queue, [] { return uint8_t{39}; });
  std::jthread thread([&](std::stop_token stop) { tx.run(stop); });
  // One request is pushed just before stop; the test checks only that the loop ends, not that this
  // request went out.
  queue->push(Request{17, RAVuzoCommand::READ_BOOT_INFO, {}});
  tx.stop();
  thread.join();  // within one poll interval
  EXPECT_FALSE(tx.running());
}

TEST(SoftwareVersion, CutsTheLabelAndTheStar) {
  struct Case {
    std::string data;
    std::string version;
  };
  for (const Case& c : {Case{"VER 1.4.2+17*", "1.4.2+17"}, Case{"VER 1.4.2+17*garbage*", "1.4.2+17"},
                        Case{"VER 2.0.0+1", "2.0.0+1"}, Case{"VER", ""}, Case{"", ""},
                        Case{"V\xC3\xA9R 1.0*", "1.0"}, Case{"VER\xFF" "1.0*", "1.0"},
                        Case{"\xFF\xFE" "AB9.9*", "9.9"}}) {
    SCOPED_TRACE(c.data);
    // The cases show four characters dropped from the front and the text cut at the first star.
    // Each invalid byte counts as one replacement character, and é counts as one character.
    // Without a star the rest is kept, and fewer than four characters give an empty version.
    EXPECT_EQ(reported_version(Bytes(c.data.begin(), c.data.end())), c.version);
  }
  // The lone 0xC3 before 'b' becomes U+FFFD (EF BF BD), while the valid three-byte sequence E2 82
  // AC is kept.
  EXPECT_EQ(utf8_with_replacement(Bytes{'a', 0xC3, 'b', 0xE2, 0x82, 0xAC}), "a\xEF\xBF\xBD" "b\xE2\x82\xAC");
}

TEST(DownloadRecords, RecordsAndChunkProgress) {
  // Leading spaces, CRLF endings and blank lines are skipped; each record loses its colon and its
  // hex pairs become bytes.
  const auto records = binary_records(":020000040001F9\r\n  :0400000001020304F2\n\n:00000001FF\n");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (Bytes{0x02, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF9}));
  EXPECT_EQ(records[1], (Bytes{0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF2}));
  EXPECT_EQ(records[2], (Bytes{0x00, 0x00, 0x00, 0x01, 0xFF}));
  // A non-hex digit makes the image invalid.
  EXPECT_THROW(binary_records(":0G\n"), InvalidImageError);

  // 33 records go as 16, 16 and 1: progress 45 and 94 after the first two chunks.
  EXPECT_EQ(chunk_progress(15, 33), 45);
  EXPECT_EQ(chunk_progress(31, 33), 94);
  // Halves go to the even neighbour.
  EXPECT_EQ(chunk_progress(1, 8), 12);   // 12.5
  EXPECT_EQ(chunk_progress(3, 8), 38);   // 37.5
  EXPECT_EQ(chunk_progress(15, 16), 94);  // 93.75
}
