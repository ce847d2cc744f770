// Notifier: delivery to every listener in order, listener failures, reader failures, stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "canio/interfaces/virtual_bus.h"
#include "canio/notifier.h"
#include "fake_bus.h"

namespace corvel::canio {
namespace {

using testing::FakeBus;
using testing::make_frame;
using namespace std::chrono_literals;

// Collects frames from any thread and lets the test wait for a count.
class Collector {
public:
  // Runs Notifier over VirtualBus pairs and FakeBus instances and records what listeners see
  // through Collector, whose listener() stores a tag with each frame's identifier and wakes
  // wait_for, and through ErrorLog, which keeps each reported failure as the place followed by
  // describe() of the exception. The tests cover delivery order across listeners, a throwing
  // listener that does not stop the others, the limit of five reports a second, a failing receive
  // that ends only its own reader, listeners added and removed while running, and ending by stop()
  // or by the bus shutting down.
  Notifier::Listener listener(std::string tag = "") {
    return [this, tag](const Message& m) {
      std::lock_guard lock(m_mutex);
      m_seen.emplace_back(tag, m.arbitration_id);
      m_changed.notify_all();
    };
  }
  // Waits up to 10 s for n entries and returns whatever was seen, so a short result shows up in
  // the caller's comparison instead of hanging.
  std::vector<std::pair<std::string, uint32_t>> wait_for(std::size_t n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 10s, [&] { return m_seen.size() >= n; });
    return m_seen;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<std::string, uint32_t>> m_seen;
};

struct ErrorLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The handler receives the exception_ptr and a place such as 'listener of fake bus'; reports
  // come from reader threads, hence the mutex.
  ErrorHandler handler() {
    return [this](std::exception_ptr e, const std::string& where) {
      std::lock_guard lock(mutex);
      lines.push_back(where + ": " + describe(e));
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(Notifier, CallsEveryListenerForEveryFrameInOrder) {
  VirtualBus sender("nt_order"), receiver("nt_order");
  Collector collector;
  Notifier notifier(receiver, {collector.listener("first"), collector.listener("second")});
  for (uint32_t id = 1; id <= 3; ++id) sender.send(make_frame(id, {}));
  // Six entries for three frames: both listeners get frame 1 before either gets frame 2.
  auto seen = collector.wait_for(6);
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"first", 1}, {"second", 1}, {"first", 2}, {"second", 2}, {"first", 3}, {"second", 3}};
  EXPECT_EQ(seen, expected);
}

TEST(Notifier, ThrowingListenerIsReportedAndTheOthersGoOn) {
  FakeBus bus;
  Collector collector;
  ErrorLog errors;
  Notifier notifier(bus,
                    {[](const Message&) { throw std::runtime_error("listener broke"); },
                     collector.listener()},
                    errors.handler());
  bus.inject(make_frame(7, {}));
  bus.inject(make_frame(8, {}));
  EXPECT_EQ(collector.wait_for(2).size(), 2u);
  notifier.stop();
  // Each injected frame yields one report built from 'listener of ', channel_info() and the
  // exception text, and the second listener still gets both frames.
  const std::vector<std::string> expected(2, "listener of fake bus: listener broke");
  EXPECT_EQ(errors.get(), expected);
}

TEST(Notifier, ReportsAreLimitedToFiveASecond) {
  FakeBus bus;
  Collector collector;
  ErrorLog errors;
  Notifier notifier(bus, {[](const Message&) { throw std::runtime_error("again"); }, collector.listener()},
                    errors.handler());
  // Fifty failing deliveries in quick succession must produce only five reports; stop() runs
  // before get() so no late report is counted afterwards.
  for (uint32_t i = 0; i < 50; ++i) bus.inject(make_frame(i, {}));
  collector.wait_for(50);
  notifier.stop();
  EXPECT_EQ(errors.get().size(), 5u);  // all 50 failed within far less than a second
}

TEST(Notifier, FailingReceiveIsReportedAndEndsThatReaderOnly) {
  FakeBus broken, healthy;
  Collector collector;
  ErrorLog errors;
  // One Notifier reads both buses, and running_readers() counts the readers still going.
  Notifier notifier(std::vector<Bus*>{&broken, &healthy}, {collector.listener()}, errors.handler());
  broken.inject(make_frame(1, {}));
  // The broken bus still delivers its injected frame first and throws on the next receive; that
  // reader is reported once and ends, while the healthy bus keeps delivering.
  broken.fail_recv_with("Connection closed by peer");
  collector.wait_for(1);
  for (int i = 0; i < 1000 && notifier.running_readers() != 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(notifier.running_readers(), 1);
  EXPECT_EQ(errors.get(), std::vector<std::string>{"reader of fake bus: Connection closed by peer"});
  healthy.inject(make_frame(2, {}));
  auto seen = collector.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second, 2u);
}

TEST(Notifier, AddedAndRemovedListenersTakeEffectForLaterFrames) {
  FakeBus bus;
  Collector collector;
  Notifier notifier(bus, {collector.listener("base")});
  const auto extra = notifier.add_listener(collector.listener("extra"));
  bus.inject(make_frame(1, {}));
  collector.wait_for(2);
  // remove_listener takes the handle add_listener returned, and frame 2 then reaches only base.
  notifier.remove_listener(extra);
  bus.inject(make_frame(2, {}));
  auto seen = collector.wait_for(3);
  notifier.stop();
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"base", 1}, {"extra", 1}, {"base", 2}};
  EXPECT_EQ(seen, expected);
}

TEST(Notifier, StopEndsEveryReaderAndDeliversNothingAfterwards) {
  VirtualBus sender("nt_stop"), receiver("nt_stop");
  std::atomic<int> calls{0};
  Notifier notifier(receiver, {[&](const Message&) { ++calls; }});
  EXPECT_EQ(notifier.running_readers(), 1);
  const auto start = std::chrono::steady_clock::now();
  notifier.stop();
  // stop() must return within 2 s even while the reader is waiting in recv.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(notifier.running_readers(), 0);
  sender.send(make_frame(1, {}));
  EXPECT_TRUE(receiver.recv(1s));  // the frame stayed on the bus: no reader took it
  EXPECT_EQ(calls.load(), 0);
  notifier.stop();  // idempotent
}

TEST(Notifier, BusShutDownUnderTheReaderEndsItSilently) {
  FakeBus bus;
  ErrorLog errors;
  Notifier notifier(bus, {}, errors.handler());
  // After the bus shuts down the reader must end without any call to the error handler.
  bus.shutdown();
  for (int i = 0; i < 1000 && notifier.running_readers() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(notifier.running_readers(), 0);
  EXPECT_TRUE(errors.get().empty());
}

}  // namespace
}  // namespace corvel::canio
