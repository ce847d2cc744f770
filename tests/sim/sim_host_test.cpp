// The device host on a real virtual channel: start and stop hooks, frames both ways, delivery among
// the host's own devices, timers on a hand-driven clock and on real time, faults, devices added and
// removed while the host runs.
#include "sim/sim_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tool_bus.h"

namespace corvel::sim {
namespace {

using test::frame;
using test::payload;
using test::ToolBus;

constexpr uint32_t TOOL_ID = 0x100;
enum : uint8_t { HELLO = 0x01, BYE = 0x02, REPLY = 0x10, TICK = 0x20, HEARD = 0x30 };

// Says hello and goodbye, answers the tool's frames, tells which other device it heard, and
// reports its timers.
class Probe : public SimDevice {
 public:
  Probe(std::string name, uint32_t id) : SimDevice(std::move(name), "probe", id & 0xFF), m_id(id) {}

  std::vector<std::string> faults() const override { return {"mute", "throw"}; }
  void arm(int timer, double delay, TimerMode mode) { start_timer(timer, delay, mode); }
  void disarm(int timer) { stop_timer(timer); }

  void on_start() override { say({HELLO}); }
  void on_stop() override { say({BYE}); }
  void on_frame(const canio::Message& f) override {
    if (fault_is("mute")) return;
    if (fault_is("throw")) throw std::runtime_error("probe fault");
    if (f.arbitration_id == TOOL_ID)
      say({REPLY, f.data[0], f.is_rx});
    else if (f.data[0] == REPLY)
      say({HEARD, static_cast<int>(f.arbitration_id & 0xFF), f.is_rx});
  }
  void on_timer(int timer) override { say({TICK, timer}); }

 private:
  void say(std::initializer_list<int> data) { send(frame(m_id, data)); }
  const uint32_t m_id;
};

std::string channel_name() {
  return std::string("sim_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  return {list.begin(), list.end()};
}

// Waits for the next frame and checks who sent it and what it says.
void expect_next(ToolBus& tool, uint32_t id, std::initializer_list<int> data) {
  auto m = tool.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->arbitration_id, id);
  EXPECT_EQ(payload(*m), bytes(data));
}

class SimHostTest : public ::testing::Test {
 protected:
  std::shared_ptr<Probe> add_probe(const std::string& name, uint32_t id) {
    auto probe = std::make_shared<Probe>(name, id);
    host.add(probe);
    expect_next(tool, id, {HELLO});
    return probe;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ToolBus tool{channel_name()};
  SimHost host{channel_name(), clock};
};

TEST_F(SimHostTest, DeviceStartsAnswersTheToolAndStopsWithTheHost) {
  auto a = add_probe("a", 0x201);
  EXPECT_TRUE(a->attached());
  tool.send(frame(TOOL_ID, {7}));
  expect_next(tool, 0x201, {REPLY, 7, 1});  // the device sees the tool's frame as received
  host.stop();
  expect_next(tool, 0x201, {BYE});
  EXPECT_FALSE(a->attached());
  EXPECT_THROW(host.add(std::make_shared<Probe>("b", 0x202)), std::logic_error);
}

TEST_F(SimHostTest, OtherDevicesOfTheHostHearAFrameButNotItsSender) {
  auto a = add_probe("a", 0x201);
  auto b = add_probe("b", 0x202);
  tool.send(frame(TOOL_ID, {5}));
  std::vector<std::vector<uint8_t>> from_a, from_b;
  for (int i = 0; i < 4; ++i) {
    auto m = tool.next();
    ASSERT_TRUE(m);
    (m->arbitration_id == 0x201 ? from_a : from_b).push_back(payload(*m));
  }
  host.call([] {});  // every local echo has been heard and answered by now
  EXPECT_TRUE(tool.drain().empty());
  // Each heard the other's reply once, marked received, and never its own.
  EXPECT_EQ(from_a, (std::vector{bytes({REPLY, 5, 1}), bytes({HEARD, 0x02, 1})}));
  EXPECT_EQ(from_b, (std::vector{bytes({REPLY, 5, 1}), bytes({HEARD, 0x01, 1})}));
}

TEST_F(SimHostTest, TimersFireWhenTheManualClockReachesThem) {
  auto a = add_probe("a", 0x201);
  host.call([&] { a->arm(5, 0.1, TimerMode::ONCE); });
  clock->advance(0.05);
  host.call([] {});
  EXPECT_TRUE(tool.drain().empty());
  clock->advance(0.06);
  host.call([] {});
  auto fired = tool.drain();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(payload(fired[0]), bytes({TICK, 5}));
  clock->advance(1.0);
  host.call([] {});
  EXPECT_TRUE(tool.drain().empty()) << "a one-shot timer fires once";

  host.call([&] { a->arm(6, 0.1, TimerMode::REPEAT); });
  for (double step : {0.1, 0.1, 0.35}) {  // a jump over several periods fires once
    clock->advance(step);
    host.call([] {});
    EXPECT_EQ(tool.drain().size(), 1u) << "after " << step;
  }
  host.call([&] { a->disarm(6); });
  clock->advance(1.0);
  host.call([] {});
  EXPECT_TRUE(tool.drain().empty());
}

TEST(SimHostSteadyClock, TimerFiresInRealTime) {
  ToolBus tool("sim_steady");
  SimHost host("sim_steady");
  auto a = std::make_shared<Probe>("a", 0x201);
  host.add(a);
  expect_next(tool, 0x201, {HELLO});
  host.call([&] { a->arm(3, 0.01, TimerMode::ONCE); });
  expect_next(tool, 0x201, {TICK, 3});
}

TEST_F(SimHostTest, FaultsAreSwitchedByNameAndAThrowingHookDoesNotStopTheHost) {
  auto a = add_probe("a", 0x201);
  auto b = add_probe("b", 0x202);  // the witness: added last, so it hears every frame after a
  try {
    a->set_fault("melt");
    ADD_FAILURE() << "unknown fault accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown fault 'melt' for a");
  }
  a->set_fault("mute");
  EXPECT_EQ(a->fault(), "mute");
  tool.send(frame(TOOL_ID, {1}));
  expect_next(tool, 0x202, {REPLY, 1, 1});
  host.call([] {});
  EXPECT_TRUE(tool.drain().empty()) << "a muted device answers nothing";

  a->set_fault("throw");
  ::testing::internal::CaptureStderr();
  tool.send(frame(TOOL_ID, {2}));
  expect_next(tool, 0x202, {REPLY, 2, 1});
  host.call([] {});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("sim device a on_frame"),
            std::string::npos);

  a->set_fault("");
  tool.send(frame(TOOL_ID, {3}));
  std::vector<uint32_t> repliers;
  for (int i = 0; i < 2; ++i)
    if (auto m = tool.next(); m && m->data[0] == REPLY) repliers.push_back(m->arbitration_id);
  EXPECT_EQ(repliers, (std::vector<uint32_t>{0x201, 0x202}));
}

TEST_F(SimHostTest, DevicesComeAndGoWhileTheHostRuns) {
  auto a = add_probe("a", 0x201);
  EXPECT_THROW(host.add(std::make_shared<Probe>("a", 0x203)), std::invalid_argument);
  SimHost other(channel_name() + "_other");
  EXPECT_THROW(other.add(a), std::invalid_argument);

  host.remove(*a);
  expect_next(tool, 0x201, {BYE});
  EXPECT_FALSE(a->attached());
  EXPECT_EQ(host.find("a"), nullptr);
  auto b = add_probe("b", 0x202);
  tool.send(frame(TOOL_ID, {4}));
  expect_next(tool, 0x202, {REPLY, 4, 1});
  host.call([] {});
  EXPECT_TRUE(tool.drain().empty()) << "a removed device hears nothing";

  host.add(a);
  expect_next(tool, 0x201, {HELLO});
  EXPECT_EQ(host.devices().size(), 2u);
  EXPECT_EQ(host.find("a"), a);
}

// Notices two hooks running at once; a frame 0xEE makes it take itself off the host from inside
// the hook, and it says BYE when it stops.
class Turnstile : public SimDevice {
 public:
  explicit Turnstile(SimHost& host) : SimDevice("turnstile", "probe", 0x01), m_host(host) {}
  std::atomic<int> frames{0}, ticks{0}, overlaps{0};

  void arm(int timer, double delay, TimerMode mode) { start_timer(timer, delay, mode); }
  void on_frame(const canio::Message& f) override {
    enter();
    ++frames;
    if (f.data[0] == 0xEE) m_host.remove(*this);
    leave();
  }
  void on_timer(int) override {
    enter();
    ++ticks;
    leave();
  }
  void on_stop() override { send(frame(0x2FF, {BYE})); }

 private:
  void enter() {
    if (m_inside.exchange(true)) ++overlaps;
    std::this_thread::yield();  // a wider window for another hook to come in
  }
  void leave() { m_inside = false; }
  SimHost& m_host;
  std::atomic<bool> m_inside{false};
};

TEST_F(SimHostTest, FramesAndTimersTakeTurnsAndAFrameHookMayRemoveItsDevice) {
  // Frames from the bus reach the devices on the reader thread and timers fire on the worker:
  // still one hook at a time, and a hook calling back into the host runs at once (no deadlock).
  auto device = std::make_shared<Turnstile>(host);
  host.add(device);
  host.call([&] { device->arm(1, 0.001, TimerMode::REPEAT); });
  {
    std::jthread ticking([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        clock->advance(0.001);
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < 500; ++i) tool.send(frame(TOOL_ID, {i & 0x7F}));
    // On a busy machine the frames can all be heard before the worker fires once: the removal
    // waits for a tick, so hooks of both kinds have run by then.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (device->ticks == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    tool.send(frame(TOOL_ID, {0xEE}));
    expect_next(tool, 0x2FF, {BYE});
  }
  EXPECT_FALSE(device->attached());
  EXPECT_EQ(device->frames, 501) << "every frame before the removal was heard";
  EXPECT_GT(device->ticks, 0);
  EXPECT_EQ(device->overlaps, 0);
  host.call([] {});  // the host goes on
}

}  // namespace
}  // namespace corvel::sim
