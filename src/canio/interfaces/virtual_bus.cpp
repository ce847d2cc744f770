#include "canio/interfaces/virtual_bus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvel::canio {

namespace detail {

struct VirtualQueue {
  explicit VirtualQueue(std::size_t limit) : limit(limit) {}
  const std::size_t limit;

  std::mutex mutex;  // guards pending, waiting, closed, dropped
  std::condition_variable ready;
  std::vector<Message> pending;
  bool waiting = false;  // the receiver sleeps on `ready`; only then does a sender notify
  bool closed = false;
  std::size_t dropped = 0;
  // Mirror of !pending.empty() that the receiver may read without the lock while it spins.
  std::atomic<bool> has_frames{false};

  void push(const Message& frame) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      if (pending.size() >= limit) {
        ++dropped;
        return;
      }
      pending.push_back(frame);
      has_frames.store(true, std::memory_order_release);
      wake = waiting;
    }
    if (wake) ready.notify_one();
  }
};

struct VirtualChannel {
  std::mutex mutex;  // guards members; held for a whole fan-out so receivers see one order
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

std::size_t VirtualBus::dropped_frames() const {
  std::lock_guard lock(m_queue->mutex);
  return m_queue->dropped;
}

std::optional<std::string> VirtualBus::status_text() const {
  const std::size_t dropped = dropped_frames();
  if (dropped == 0) return std::nullopt;
  return "Receive queue overflow: " + std::to_string(dropped) + " frames dropped";
}

std::vector<std::string> VirtualBus::channels_in_use() {
  return detail::VirtualHub::instance().names();
}

void VirtualBus::send_internal(const Message& frame) {
  Message out = frame;
  out.timestamp = now_seconds();
  out.is_rx = true;
  out.channel = m_channel_name;
  std::lock_guard lock(m_channel->mutex);
  for (const auto& member : m_channel->members)
    if (member != m_queue || m_receive_own) member->push(out);
}

std::optional<Message> VirtualBus::recv_internal(Duration timeout) {
  if (m_batch_pos < m_batch.size()) return std::move(m_batch[m_batch_pos++]);

  auto& q = *m_queue;
  // Spin a little before sleeping: under load the next batch is usually microseconds away, and a
  // sleep costs the sender a wake-up call per frame.
  if (timeout.count() > 0 && !q.has_frames.load(std::memory_order_acquire)) {
    for (int i = 0; i < 200 && !q.has_frames.load(std::memory_order_acquire); ++i) {
      if (i < 100) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
  }

  std::unique_lock lock(q.mutex);
  if (q.pending.empty() && timeout.count() > 0 && !q.closed) {
    q.waiting = true;
    q.ready.wait_for(lock, timeout, [&] { return !q.pending.empty() || q.closed; });
    q.waiting = false;
  }
  if (q.pending.empty()) return std::nullopt;
  m_batch.clear();
  m_batch.swap(q.pending);  // the queue keeps the emptied vector's capacity for the next batch
  q.has_frames.store(false, std::memory_order_release);
  lock.unlock();
  m_batch_pos = 1;
  return std::move(m_batch[0]);
}

void VirtualBus::shutdown_internal() {
  detail::VirtualHub::instance().leave(m_channel_name, m_channel, m_queue);
  {
    std::lock_guard lock(m_queue->mutex);
    m_queue->closed = true;
    m_queue->pending.clear();
  }
  m_queue->ready.notify_all();
}

}  // namespace corvel::canio
