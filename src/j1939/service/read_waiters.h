#pragma once
// The `read` commands waiting for their results. One watcher of the memory-read channel hands
// every published result to the oldest waiting read of the same device, space and object, so two
// reads queued back to back each print their own value, and a result of another object never
// ends a read. A read that is waiting prints "[red]Timeout waiting for response" after 0.5 s and
// goes on waiting: the service publishes an empty result when it gives the access up.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/channel.h"
#include "engine/scheduler.h"

namespace corvel {
class Engine;
}

namespace corvel::j1939 {

class ReadWaiters {
public:
  static constexpr double timeout_notice = 0.5;

  explicit ReadWaiters(Engine& engine) : m_engine(engine) {}

  // A read of (device, space, object) whose result goes to `out`; starts its timeout notice.
  void add(int device, int space, uint32_t object, ChannelPtr out);
  // A result text off the memory-read channel; nothing happens to one nobody waits for.
  void result(std::string_view text);
  std::size_t waiting() const;

private:
  struct Waiter {
    int device;
    int space;
    uint32_t object;
    ChannelPtr out;
    JobPtr notice;
  };

  Engine& m_engine;
  mutable std::mutex m_lock;  // guards m_waiters
  std::deque<std::shared_ptr<Waiter>> m_waiters;
};

}  // namespace corvel::j1939
