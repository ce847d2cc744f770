/*
 * Implements the single-producer, single-consumer frame queue. Push writes into the tail block's
 * next slot and publishes it by raising m_written. Pop takes from the head block and raises
 * m_read. Full blocks are linked ahead by the producer and freed by the consumer once it reads
 * past them. An idle consumer spins, then sleeps on m_wake, and is woken only if m_sleeping is
 * set.
 */
#include "canio/interfaces/virtual_queue.h"

#include <thread>

namespace corvel::canio::detail {

// One empty block is both head and tail, so the first push and the first pop need no special case.
VirtualQueue::VirtualQueue(std::size_t limit) : m_limit(limit), m_tail(new Block), m_head(m_tail) {}

VirtualQueue::~VirtualQueue() {
  for (Block* block = m_head; block;) {
    Block* next = block->next.load(std::memory_order_relaxed);
    delete block;
    block = next;
  }
}

void VirtualQueue::push(const Message& frame, double timestamp, const std::string& channel) {
  if (m_closed.load(std::memory_order_relaxed)) return;
  const uint64_t written = m_written.load(std::memory_order_relaxed);
  // The unsigned difference of the counters is the number waiting: with limit 4, written 10 and
  // read 6, the frame is dropped.
  if (written - m_read.load(std::memory_order_acquire) >= m_limit) {
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The new block is linked before the frame is published, so a consumer that sees the count also
  // finds the link.
  if (m_tail_pos == block_size) {
    Block* block = new Block;
    m_tail->next.store(block, std::memory_order_release);
    m_tail = block;
    m_tail_pos = 0;
  }
  Message& slot = m_tail->slots[m_tail_pos++];
  slot = frame;  // written in place: no intermediate copy on the frame path
  slot.timestamp = timestamp;
  slot.is_rx = true;
  slot.channel = channel;
  // Pairs with the consumer's store to m_sleeping: either its predicate sees this count or this
  // thread sees it sleeping.
  m_written.store(written + 1, std::memory_order_seq_cst);
  if (m_sleeping.load(std::memory_order_seq_cst)) {
    std::lock_guard lock(m_sleep_mutex);  // the consumer is between its check and its wait, or waits
    m_wake.notify_one();
  }
}

std::optional<Message> VirtualQueue::pop(std::chrono::duration<double> timeout) {
  if (!has_frame()) {
    // A zero or negative timeout only polls.
    if (timeout.count() <= 0 || m_closed.load(std::memory_order_acquire)) return std::nullopt;
    // Spin a little first: under load the next frame is usually moments away, and sleeping costs
    // the producer a wake-up call.
    for (int i = 0; i < 200 && !has_frame(); ++i) {
      if (i < 100) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
    if (!has_frame()) {
      std::unique_lock lock(m_sleep_mutex);
      m_sleeping.store(true, std::memory_order_seq_cst);
      m_wake.wait_for(lock, timeout, [&] {
        return m_written.load(std::memory_order_seq_cst) != m_read.load(std::memory_order_relaxed) ||
               m_closed.load(std::memory_order_acquire);
      });
      m_sleeping.store(false, std::memory_order_relaxed);
      if (!has_frame()) return std::nullopt;
    }
  }
  // After close, frames still waiting are never returned.
  if (m_closed.load(std::memory_order_acquire)) return std::nullopt;
  if (m_head_pos == block_size) {
    Block* next = m_head->next.load(std::memory_order_acquire);  // linked before the frame was published
    delete m_head;
    m_head = next;
    m_head_pos = 0;
  }
  Message frame = std::move(m_head->slots[m_head_pos++]);
  m_read.store(m_read.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return frame;
}

void VirtualQueue::close() {
  // The flag is set before the notify under the mutex, so a consumer about to wait either sees it
  // in its predicate or is woken.
  m_closed.store(true, std::memory_order_release);
  std::lock_guard lock(m_sleep_mutex);
  m_wake.notify_all();
}

}  // namespace corvel::canio::detail
