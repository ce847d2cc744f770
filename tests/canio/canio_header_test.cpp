// The path the CAN bus service takes, through the one public include: open by name, a Notifier
// with one listener, send, periodic send, state, status text, detection, close.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "canio/canio.h"

namespace corvel::canio {
namespace {

using namespace std::chrono_literals;

TEST(CanioPath, ServiceStyleUseOfTheLayer) {
  auto bus = open_bus("virtual", "path_vcan", 250000);
  auto peer = open_bus("virtual", "path_vcan", 250000);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Message> received;  // guarded by mutex
  Notifier notifier(*bus, {[&](const Message& frame) {
    std::lock_guard lock(mutex);
    received.push_back(frame);
    changed.notify_all();
  }});

  Message frame;
  frame.arbitration_id = 0x18FEF100;
  frame.dlc = 2;
  frame.data = {0xAA, 0xBB};
  peer->send(frame);
  auto task = peer->send_periodic(frame, 5ms);
  Message changed_frame = frame;
  changed_frame.data[0] = 0xCC;
  task->modify_data(changed_frame);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] {
      return !received.empty() && received.back().data[0] == 0xCC;
    }));
    EXPECT_EQ(received.front().data[0], 0xAA);
    EXPECT_EQ(received.front().channel, "path_vcan");
  }
  task->stop();

  EXPECT_EQ(bus->state(), BusState::ErrorActive);
  EXPECT_FALSE(bus->status_text());
  EXPECT_EQ(bus->channel_info(), "virtual path_vcan");
  const auto configs = detect_available_configs("virtual");
  EXPECT_NE(std::find(configs.begin(), configs.end(), BusConfig{"virtual", "path_vcan"}), configs.end());

  notifier.stop();
  bus->shutdown();
  EXPECT_THROW(bus->send(frame), CanOperationError);
}

}  // namespace
}  // namespace corvel::canio
