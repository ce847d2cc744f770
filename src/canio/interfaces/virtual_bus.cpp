#include "canio/interfaces/virtual_bus.h"

#include "canio/interfaces/virtual_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvel::canio {

namespace detail {

// The channel lock is held only for one fan-out (a few copies), so a short spin beats a futex
// round trip; after a few tries the waiter yields, which keeps a preempted holder from costing a
// whole time slice of spinning.
class FanOutLock {
public:
  void lock() {
    for (int i = 0; m_locked.exchange(true, std::memory_order_acquire); ++i) {
      while (m_locked.load(std::memory_order_relaxed)) {
        if (++i < 64) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { m_locked.store(false, std::memory_order_release); }

private:
  std::atomic<bool> m_locked{false};
};

struct VirtualChannel {
  FanOutLock mutex;  // guards members; held for a whole fan-out so receivers see one order
  std::vector<std::shared_ptr<VirtualQueue>> members;
};

// Process-wide table of channels by name.
class VirtualHub {
public:
  static VirtualHub& instance() {
    static VirtualHub hub;
    return hub;
  }

  std::shared_ptr<VirtualChannel> join(const std::string& name,
                                       const std::shared_ptr<VirtualQueue>& queue) {
    std::lock_guard lock(m_mutex);
    auto& weak = m_channels[name];
    auto channel = weak.lock();
    if (!channel) {
      channel = std::make_shared<VirtualChannel>();
      weak = channel;
    }
    std::lock_guard channel_lock(channel->mutex);
    channel->members.push_back(queue);
    return channel;
  }

  void leave(const std::string& name, const std::shared_ptr<VirtualChannel>& channel,
             const std::shared_ptr<VirtualQueue>& queue) {
    std::lock_guard lock(m_mutex);
    bool empty = false;
    {
      std::lock_guard channel_lock(channel->mutex);
      std::erase(channel->members, queue);
      empty = channel->members.empty();
    }
    auto it = m_channels.find(name);
    if (empty && it != m_channels.end() && it->second.lock() == channel) m_channels.erase(it);
  }

  std::vector<std::string> names() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& [name, weak] : m_channels)
      if (!weak.expired()) result.push_back(name);
    return result;  // std::map keeps them sorted
  }

private:
  std::mutex m_mutex;  // guards m_channels; taken before any channel's lock
  std::map<std::string, std::weak_ptr<VirtualChannel>> m_channels;
};

}  // namespace detail

VirtualBus::VirtualBus(std::string channel, bool receive_own_messages, std::size_t queue_limit)
    : m_channel_name(std::move(channel)),
      m_receive_own(receive_own_messages),
      m_queue(std::make_shared<detail::VirtualQueue>(std::max<std::size_t>(queue_limit, 1))) {
  m_channel = detail::VirtualHub::instance().join(m_channel_name, m_queue);
}

VirtualBus::~VirtualBus() { shutdown(); }

std::string VirtualBus::channel_info() const { return "virtual " + m_channel_name; }

std::size_t VirtualBus::dropped_frames() const { return m_queue->dropped(); }

std::optional<std::string> VirtualBus::status_text() const {
  const std::size_t dropped = dropped_frames();
  if (dropped == 0) return std::nullopt;
  return "Receive queue overflow: " + std::to_string(dropped) + " frames dropped";
}

std::vector<std::string> VirtualBus::channels_in_use() {
  return detail::VirtualHub::instance().names();
}

void VirtualBus::send_internal(const Message& frame) {
  const double timestamp = now_seconds();
  std::lock_guard lock(m_channel->mutex);
  for (const auto& member : m_channel->members)
    if (member != m_queue || m_receive_own) member->push(frame, timestamp, m_channel_name);
}

std::optional<Message> VirtualBus::recv_internal(Duration timeout) { return m_queue->pop(timeout); }

void VirtualBus::shutdown_internal() {
  // Leaving takes the channel lock, so no fan-out is pushing into the queue when it closes.
  detail::VirtualHub::instance().leave(m_channel_name, m_channel, m_queue);
  m_queue->close();
}

}  // namespace corvel::canio
