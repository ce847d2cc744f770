// Send taps: what a monitor sees of the frames a bus transmits.
#include <gtest/gtest.h>

#include <cerrno>

#include "canio/cyclic_send_task.h"
#include "canio/errors.h"
#include "fake_bus.h"

namespace corvel::canio::testing {
namespace {

// The tests make an invalid frame from this by clearing is_extended_id on ID 0x800, which is above
// the 11-bit maximum of 0x7FF.
Message frame(uint32_t id) {
  Message m;
  m.arbitration_id = id;
  m.dlc = 1;
  m.data[0] = 0x42;
  return m;
}

// The tap gets the frame after the bus has marked it transmitted (is_rx false) and stamped it with
// a time no earlier than just before send. After removal the bus still sends, so sent() reaches 2,
// but the tap sees nothing more.
TEST(SendTap, SeesSentFramesMarkedTransmittedAndStampedUntilRemoved) {
  FakeBus bus;
  std::vector<Message> seen;
  const auto id = bus.add_send_tap([&](const Message& m) { seen.push_back(m); });
  const double before = now_seconds();
  bus.send(frame(0x18FEF100));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].same_frame(frame(0x18FEF100)));
  EXPECT_FALSE(seen[0].is_rx);
  EXPECT_GE(seen[0].timestamp, before);

  bus.remove_send_tap(id);
  bus.send(frame(0x18FEF200));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(bus.sent().size(), 2u);
}

// The first tap throws, yet send does not throw and the second tap still runs. Frames that fail,
// whether the bus refuses them with ENOBUFS or they are invalid, raise CanOperationError and reach
// no tap, so seen stays at 1.
TEST(SendTap, RefusedFramesAreNotShownAndAFailingTapCostsNoFrame) {
  FakeBus bus;
  int seen = 0;
  const auto failing =
      bus.add_send_tap([](const Message&) { throw std::runtime_error("monitor broke"); });
  const auto counting = bus.add_send_tap([&](const Message&) { ++seen; });
  EXPECT_NO_THROW(bus.send(frame(1)));
  EXPECT_EQ(seen, 1) << "the second tap still runs";
  bus.fail_sends_with(ENOBUFS);
  EXPECT_THROW(bus.send(frame(2)), CanOperationError);
  Message invalid = frame(0x800);
  invalid.is_extended_id = false;
  // Passing 0 lifts the injected error, so the throw on the next line comes from the frame itself.
  bus.fail_sends_with(0);
  EXPECT_THROW(bus.send(invalid), CanOperationError);
  EXPECT_EQ(seen, 1);
  bus.remove_send_tap(failing);
  bus.remove_send_tap(counting);
}

// send_burst reports through its out-parameter how many frames went out, even when it throws:
// frames 1 and 2 are sent and tapped, frame 3 is refused and frame 4 is never tried.
TEST(SendTap, ABurstStopsAtTheFirstRefusedFrameAndCountsWhatWentOut) {
  // Refuses its third send with ENOBUFS.
  class ThirdRefused final : public Bus {
  public:
    // shutdown runs here, while this class's overrides still exist.
    ~ThirdRefused() override { shutdown(); }
    std::vector<Message> sent;
    std::string channel_info() const override { return "third refused"; }

  protected:
    void send_internal(const Message& m) override {
      // Throws on the third call because two frames are already stored; the refused frame is not
      // recorded.
      if (sent.size() == 2) throw CanOperationError("No buffer space available", ENOBUFS);
      sent.push_back(m);
    }
    std::optional<Message> recv_internal(Duration) override { return std::nullopt; }
    void shutdown_internal() override {}
  } bus;
  std::vector<uint32_t> seen;
  bus.add_send_tap([&](const Message& m) { seen.push_back(m.arbitration_id); });
  std::size_t sent = 0;
  const std::vector<Message> burst{frame(1), frame(2), frame(3), frame(4)};
  try {
    bus.send_burst(burst, sent);
    FAIL() << "the third frame is refused";
  } catch (const CanOperationError& e) {
    EXPECT_EQ(e.error_code(), ENOBUFS);
  }
  EXPECT_EQ(sent, 2u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));

  // An invalid frame anywhere refuses the burst before anything goes out.
  Message invalid = frame(0x800);
  // The whole burst is checked before the first send, so sent ends at 0 and frame 5 never reaches
  // send_internal.
  invalid.is_extended_id = false;
  bus.sent.clear();
  const std::vector<Message> with_invalid{frame(5), invalid};
  EXPECT_THROW(bus.send_burst(with_invalid, sent), CanOperationError);
  EXPECT_EQ(sent, 0u);
  EXPECT_TRUE(bus.sent.empty());
}

// Frames sent by a periodic task pass through the same taps. The counter is atomic because the
// task may call the tap from its own thread. The test waits until the fake bus holds three sent
// frames, or 5 s, before checking.
TEST(SendTap, SeesPeriodicTasks) {
  FakeBus bus;
  std::atomic<int> seen{0};
  const auto id = bus.add_send_tap([&](const Message&) { ++seen; });
  auto task = bus.send_periodic(frame(0x300), std::chrono::milliseconds(1));
  bus.wait_for_sent(3, std::chrono::seconds(5));
  task->stop();
  EXPECT_GE(seen.load(), 3);
  bus.remove_send_tap(id);
}

}  // namespace
}  // namespace corvel::canio::testing
