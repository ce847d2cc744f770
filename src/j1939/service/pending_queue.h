#pragma once
// A first-in first-out queue that any thread may add to and take from: the J1939 service's pending
// requests and memory accesses, filled by commands and windows on their own threads and emptied by
// the service's job.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace corvel::j1939 {

template <class T>
class PendingQueue {
 public:
  void push(T item) {
    std::lock_guard lock(m_lock);
    m_items.push_back(std::move(item));
  }
  // The oldest item, taken out; nothing when the queue is empty.
  std::optional<T> pop() {
    std::lock_guard lock(m_lock);
    if (m_items.empty()) return std::nullopt;
    std::optional<T> item(std::in_place, std::move(m_items.front()));
    m_items.pop_front();
    return item;
  }
  bool empty() const {
    std::lock_guard lock(m_lock);
    return m_items.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(m_lock);
    return m_items.size();
  }

 private:
  mutable std::mutex m_lock;  // guards m_items
  std::deque<T> m_items;
};

}  // namespace corvel::j1939
