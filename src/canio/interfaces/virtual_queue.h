#pragma once
// The receive queue of one virtual bus: an unbounded-by-design, limit-checked queue of frames in
// linked blocks, with one producer at a time and one consumer.
//
// "One producer at a time" holds because every push happens inside its channel's fan-out, under
// that channel's lock; the consumer is the one thread in `recv`. So the frame path needs no lock
// of its own: the producer publishes with one atomic store, the consumer reads with atomic loads,
// and a lock is taken only to sleep and to wake a sleeping consumer.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "canio/message.h"

namespace corvel::canio::detail {

class VirtualQueue {
public:
  explicit VirtualQueue(std::size_t limit);
  ~VirtualQueue();
  VirtualQueue(const VirtualQueue&) = delete;
  VirtualQueue& operator=(const VirtualQueue&) = delete;

  // Producer side (caller holds the channel lock): queues `frame` as received on `channel` at
  // `timestamp`. Drops and counts the frame when `limit` frames are already waiting; does nothing
  // once closed.
  void push(const Message& frame, double timestamp, const std::string& channel);

  // Consumer side: the next frame, waiting up to `timeout`; nothing on time-out or once closed.
  std::optional<Message> pop(std::chrono::duration<double> timeout);

  // Any thread: wakes the consumer and makes later pushes and pops do nothing.
  void close();
  std::size_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
  static constexpr std::size_t block_size = 1024;
  struct Block {
    std::array<Message, block_size> slots;
    std::atomic<Block*> next{nullptr};
  };

  bool has_frame() const {
    return m_written.load(std::memory_order_acquire) != m_read.load(std::memory_order_relaxed);
  }

  const std::size_t m_limit;

  // Producer-owned (touched only under the channel lock).
  Block* m_tail;
  std::size_t m_tail_pos = 0;

  // Consumer-owned.
  Block* m_head;
  std::size_t m_head_pos = 0;

  // Shared counters: frames published and frames taken; their difference is the queue length.
  alignas(64) std::atomic<uint64_t> m_written{0};
  alignas(64) std::atomic<uint64_t> m_read{0};
  std::atomic<std::size_t> m_dropped{0};
  std::atomic<bool> m_closed{false};

  // Sleeping: the consumer sets m_sleeping before its last check, the producer looks at it after
  // publishing (both sequentially consistent), so one of them always sees the other.
  alignas(64) std::atomic<bool> m_sleeping{false};
  std::mutex m_sleep_mutex;  // pairs with m_wake; guards nothing else
  std::condition_variable m_wake;
};

}  // namespace corvel::canio::detail
