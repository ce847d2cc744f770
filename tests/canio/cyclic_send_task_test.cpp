// Periodic send: cycles, data changes, stopping by hand, by duration and by bus shut-down, and
// send failures that must not end the cycle.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "canio/cyclic_send_task.h"
#include "canio/errors.h"
#include "fake_bus.h"

namespace corvel::canio {
namespace {

using testing::FakeBus;
using testing::make_frame;
using namespace std::chrono_literals;

// Drives CyclicSendTask through FakeBus, which records sent frames and can make sends fail, using
// short periods and generous waits. wait_until polls a condition every millisecond for up to about
// 5 s and returns quietly, so each caller checks the outcome itself. The tests cover data changes
// taking effect in later cycles, identifier checks in modify_data, period and duration limits,
// send failures that keep the cycle alive, and the ways a task ends: stop(), its duration, the bus
// shutting down, and the last handle being dropped.
void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
}

// The first frame sent still has two bytes and the last has three, so modify_data affects later
// cycles without touching frames already sent.
TEST(CyclicSendTask, SendsTheFrameEveryPeriodAndTakesNewDataFromTheNextCycle) {
  FakeBus bus;
  auto task = bus.send_periodic(make_frame(0x0CFF0102, {1, 2}), 2ms);
  ASSERT_GE(bus.wait_for_sent(3, 10s).size(), 3u);
  task->modify_data(make_frame(0x0CFF0102, {3, 4, 5}));
  const std::size_t before = bus.sent().size();
  auto sent = bus.wait_for_sent(before + 2, 10s);
  ASSERT_GE(sent.size(), before + 2);
  EXPECT_EQ(sent.front().dlc, 2);
  EXPECT_EQ(sent.back().dlc, 3);
  EXPECT_EQ(sent.back().data[2], 5);
  EXPECT_EQ(task->frame().dlc, 3);
  EXPECT_TRUE(task->running());
  task->stop();
  EXPECT_FALSE(task->running());
  // No frame arrives in the 30 ms after stop() returns, so no cycle is left pending once it
  // returns.
  const std::size_t after_stop = bus.sent().size();
  EXPECT_EQ(bus.wait_for_sent(after_stop + 1, 30ms).size(), after_stop);
}

// Both a different number and the same number with the other extended flag count as a changed
// identifier; each throws CanOperationError with EINVAL and leaves frame() as it was.
TEST(CyclicSendTask, ModifyDataKeepsTheIdentifier) {
  FakeBus bus;
  auto task = bus.send_periodic(make_frame(0x100, {1}, false), 1s);
  struct Case { const char* name; Message frame; };
  const Case cases[] = {{"other id", make_frame(0x101, {1}, false)}, {"other kind", make_frame(0x100, {1}, true)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      task->modify_data(c.frame);
      ADD_FAILURE() << "no error";
    } catch (const CanOperationError& e) {
      EXPECT_STREQ(e.what(), "The identifier of a periodic message cannot change");
      EXPECT_EQ(e.error_code(), EINVAL);
    }
  }
  EXPECT_EQ(task->frame().arbitration_id, 0x100u);
}

TEST(CyclicSendTask, RejectsPeriodsThatAreNotPositive) {
  FakeBus bus;
  // Zero and negative periods both throw from send_periodic itself, before any task exists.
  EXPECT_THROW(bus.send_periodic(make_frame(1, {}), 0ms), CanOperationError);
  EXPECT_THROW(bus.send_periodic(make_frame(1, {}), -1ms), CanOperationError);
}

TEST(CyclicSendTask, EndsByItselfAfterItsDuration) {
  FakeBus bus;
  // The third argument is the duration: after 30 ms the task ends on its own, and running() turns
  // false without any stop() call.
  auto task = bus.send_periodic(make_frame(1, {}), 5ms, 30ms);
  wait_until([&] { return !task->running(); });
  EXPECT_FALSE(task->running());
  const auto sent = bus.sent().size();
  EXPECT_GE(sent, 1u);
  EXPECT_LE(sent, 6u);  // cycles at 0, 5, …, 25 ms at most
}

TEST(CyclicSendTask, SendFailuresDoNotEndTheCycle) {
  FakeBus bus;
  bus.fail_sends_with(ENOBUFS);
  // Every send throws ENOBUFS until the error is cleared; attempts keep counting, the task keeps
  // running, and the first successful send after clearing shows the cycle carried on.
  auto task = bus.send_periodic(make_frame(1, {}), 1ms);
  wait_until([&] { return bus.send_attempts() >= 5; });
  EXPECT_GE(bus.send_attempts(), 5u);
  EXPECT_TRUE(task->running());
  bus.fail_sends_with(0);
  EXPECT_GE(bus.wait_for_sent(1, 10s).size(), 1u);
}

TEST(CyclicSendTask, BusShutdownStopsItsTasks) {
  FakeBus bus;
  auto first = bus.send_periodic(make_frame(1, {}), 1ms);
  auto second = bus.send_periodic(make_frame(2, {}), 1ms);
  // shutdown() ends both tasks before it returns, since running() is checked at once, and any
  // later send_periodic call throws.
  bus.shutdown();
  EXPECT_FALSE(first->running());
  EXPECT_FALSE(second->running());
  EXPECT_THROW(bus.send_periodic(make_frame(3, {}), 1ms), CanOperationError);
  first->stop();  // stopping again after the bus did is harmless
}

// If the task outlived its handle, sent() would keep growing, so the count must stay fixed for 50
// ms.
TEST(CyclicSendTask, DroppingTheLastHandleStopsTheTask) {
  FakeBus bus;
  bus.send_periodic(make_frame(1, {}), 2ms);  // the handle is dropped at once, which joins the thread
  const auto sent = bus.sent().size();
  EXPECT_EQ(bus.wait_for_sent(sent + 1, 50ms).size(), sent);  // a live task would send ~25 more
}

}  // namespace
}  // namespace corvel::canio
