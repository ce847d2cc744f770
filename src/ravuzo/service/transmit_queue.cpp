/*
 * A mutex-guarded deque with a condition variable. push appends a request and wakes one waiter;
 * pop waits up to a timeout for the oldest entry.
 */
#include "ravuzo/service/transmit_queue.h"

namespace corvel::ravuzo {

void TransmitQueue::push(Request request) {
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
  }
  // Notified after the lock is released, so the woken thread does not block on it at once.
  m_ready.notify_one();
}

std::optional<Request> TransmitQueue::pop(std::chrono::duration<double> timeout) {
  std::unique_lock lock(m_mutex);
  // The predicate covers spurious wake-ups and a request pushed before the wait began. The result
  // is false only when the timeout ends with the queue still empty.
  if (!m_ready.wait_for(lock, timeout, [this] { return !m_requests.empty(); })) return std::nullopt;
  Request request = std::move(m_requests.front());
  m_requests.pop_front();
  return request;
}

void TransmitQueue::clear() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

std::size_t TransmitQueue::size() const {
  std::lock_guard lock(m_mutex);
  return m_requests.size();
}

}  // namespace corvel::ravuzo
