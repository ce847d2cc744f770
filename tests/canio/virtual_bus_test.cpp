// The virtual interface through the public Bus operations: fan-out, ordering, stamping, frame
// validation, shut-down and overflow.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "canio/errors.h"
#include "canio/interfaces/virtual_bus.h"
#include "fake_bus.h"

namespace corvel::canio {
namespace {

using testing::make_frame;
using namespace std::chrono_literals;

// Three buses share vt_fanout; a fourth on another name shows that a frame stays within its
// channel.
TEST(VirtualBus, FrameReachesEveryOtherBusOfTheChannelButNotTheSender) {
  VirtualBus a("vt_fanout"), b("vt_fanout"), c("vt_fanout"), other("vt_fanout_other");
  // Taken before sending, so the receive stamp can be bounded from both sides.
  const double before = now_seconds();
  Message sent = make_frame(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8});
  // Sent with is_rx false, to show that the receiving side sets it to true.
  sent.is_rx = false;
  a.send(sent);
  for (VirtualBus* receiver : {&b, &c}) {
    auto got = receiver->recv(1s);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->same_frame(sent));
    EXPECT_TRUE(got->is_rx);
    EXPECT_EQ(got->channel, "vt_fanout");
    EXPECT_GE(got->timestamp, before);
    EXPECT_LE(got->timestamp, now_seconds());
  }
  // recv(0s) returns at once; the sender gets nothing, as own frames are off by default.
  EXPECT_FALSE(a.recv(0s));
  EXPECT_FALSE(other.recv(0s));
}

TEST(VirtualBus, ReceiveOwnMessagesWhenAsked) {
  // The second argument turns on receiving the bus's own frames.
  VirtualBus a("vt_own", true);
  a.send(make_frame(0x123, {9}, false));
  auto got = a.recv(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->arbitration_id, 0x123u);
  // The third make_frame argument false gave an 11-bit identifier.
  EXPECT_FALSE(got->is_extended_id);
}

// Two threads send 2000 frames each at the same time. Both receivers must see one identical
// interleaving, with each sender's frames in sending order.
TEST(VirtualBus, TwoSendersGiveEveryReceiverTheSameOrder) {
  VirtualBus s1("vt_order"), s2("vt_order"), r1("vt_order"), r2("vt_order");
  constexpr int per_sender = 2000;
  // Each frame carries its index in the first two data bytes, low byte first.
  std::jthread t1([&] { for (int i = 0; i < per_sender; ++i) s1.send(make_frame(1, {uint8_t(i), uint8_t(i >> 8)})); });
  std::jthread t2([&] { for (int i = 0; i < per_sender; ++i) s2.send(make_frame(2, {uint8_t(i), uint8_t(i >> 8)})); });
  t1.join();
  t2.join();
  std::vector<std::pair<uint32_t, int>> seen1, seen2;
  for (auto [bus, seen] : {std::pair{&r1, &seen1}, std::pair{&r2, &seen2}}) {
    while (auto frame = bus->recv(0s)) seen->emplace_back(frame->arbitration_id, frame->data[0] | frame->data[1] << 8);
  }
  ASSERT_EQ(seen1.size(), 2u * per_sender);
  EXPECT_EQ(seen1, seen2);
  // Indexed by the identifier, 1 or 2; slot 0 is unused.
  int next[3] = {0, 0, 0};  // each sender's frames stay in its own order
  for (auto [id, n] : seen1) EXPECT_EQ(n, next[id]++);
}

// A 10 s wait per frame turns a lost wake-up between the two threads into a failure instead of a
// hang.
TEST(VirtualBus, ConcurrentSenderAndReceiverLoseNothingAcrossQueueBlocks) {
  VirtualBus sender("vt_stream"), receiver("vt_stream");
  constexpr uint32_t count = 50000;  // many of the queue's 1024-frame blocks
  std::jthread sending([&] {
    for (uint32_t i = 0; i < count; ++i) sender.send(make_frame(i, {uint8_t(i)}));
  });
  uint32_t next = 0;
  while (next < count) {
    auto frame = receiver.recv(10s);
    ASSERT_TRUE(frame) << "stalled after " << next;
    // Identifiers arrive as 0, 1, 2 and so on, so any loss or reordering fails at the first gap.
    ASSERT_EQ(frame->arbitration_id, next);
    ASSERT_EQ(frame->data[0], uint8_t(next));
    ++next;
  }
  EXPECT_EQ(receiver.dropped_frames(), 0u);
  EXPECT_FALSE(receiver.recv(0s));
}

TEST(VirtualBus, InvalidFramesAreRefusedWithEinval) {
  VirtualBus a("vt_invalid");
  struct Case { const char* name; Message frame; const char* text; };
  // An empty frame with dlc forced to 9, one above the limit of 8.
  Message long_dlc = make_frame(1, {});
  long_dlc.dlc = 9;
  const Case cases[] = {
      {"11-bit id too large", make_frame(0x800, {}, false), "Invalid frame: identifier out of range for a 11-bit frame"},
      {"29-bit id too large", make_frame(0x20000000, {}), "Invalid frame: identifier out of range for a 29-bit frame"},
      {"dlc 9", long_dlc, "Invalid frame: DLC 9 is above 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      a.send(c.frame);
      ADD_FAILURE() << "no error";
    } catch (const CanOperationError& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.error_code(), EINVAL);
    }
  }
}

TEST(VirtualBus, ShutdownWakesAWaitingReceiverAndLaterCallsFail) {
  VirtualBus a("vt_shutdown"), b("vt_shutdown");
  // Starts non-empty, so a receive that returns nothing shows up as a reset.
  std::optional<Message> result = make_frame(1, {});
  std::jthread waiter([&] {
    try {
      result = a.recv(30s);
    } catch (const CanOperationError&) {  // shut down before the wait began
      result.reset();
    }
  });
  std::this_thread::sleep_for(20ms);  // let the waiter block; the wake-up is what is tested
  const auto start = std::chrono::steady_clock::now();
  a.shutdown();
  waiter.join();
  // The shutdown must wake the receiver long before its 30 s wait runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(result);
  EXPECT_TRUE(a.is_shut_down());
  try {
    a.send(make_frame(1, {}));
    ADD_FAILURE() << "no error";
  } catch (const CanOperationError& e) {
    EXPECT_STREQ(e.what(), "The bus has been shut down");
  }
  // After shutdown even a zero-wait recv throws.
  EXPECT_THROW(a.recv(0s), CanOperationError);
  b.send(make_frame(1, {}));  // the shut-down bus left the channel; others go on
  a.shutdown();               // idempotent
}

TEST(VirtualBus, SlowReceiverLosesFramesBeyondItsQueueAndSaysSo) {
  // The third argument limits the receiver's queue to 4 frames.
  VirtualBus sender("vt_overflow"), receiver("vt_overflow", false, 4);
  // No status text is shown before anything has overflowed.
  EXPECT_FALSE(receiver.status_text());
  for (int i = 0; i < 10; ++i) sender.send(make_frame(uint32_t(i), {}));
  int received = 0;
  while (auto frame = receiver.recv(0s)) EXPECT_EQ(frame->arbitration_id, uint32_t(received++));
  // The four oldest frames (identifiers 0 to 3) are kept, and the six later ones are dropped and
  // counted.
  EXPECT_EQ(received, 4);
  EXPECT_EQ(receiver.dropped_frames(), 6u);
  EXPECT_EQ(receiver.status_text(), "Receive queue overflow: 6 frames dropped");
  // The overflow shows in the text and the counter, but the bus state stays error-active.
  EXPECT_EQ(receiver.state(), BusState::ErrorActive);
}

// A name is listed while a bus on it is open, and is gone once its last bus is destroyed at the
// end of the inner block.
TEST(VirtualBus, ChannelsInUseFollowOpenBuses) {
  {
    VirtualBus a("vt_listed_b"), b("vt_listed_a"), c("vt_listed_a");
    auto names = VirtualBus::channels_in_use();
    EXPECT_NE(std::find(names.begin(), names.end(), "vt_listed_a"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "vt_listed_b"), names.end());
    // channel_info is "virtual " followed by the channel name.
    EXPECT_EQ(a.channel_info(), "virtual vt_listed_b");
  }
  auto names = VirtualBus::channels_in_use();
  EXPECT_EQ(std::find(names.begin(), names.end(), "vt_listed_a"), names.end());
}

}  // namespace
}  // namespace corvel::canio
