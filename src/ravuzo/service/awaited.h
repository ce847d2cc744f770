#pragma once
// Awaited<T>: one value a thread waits for while another thread delivers it — how the programming
// thread waits for a device's answer. Arm first, then send the request, then wait: a value offered
// between the request and the wait is kept, so no answer is missed however fast it comes.
//
//   m_answer.arm([](const Response& r) { return r.address == 17; });
//   service.request(17, …);
//   if (auto r = m_answer.wait_until(deadline, stop)) …     // blocks on a condition variable
//
// offer() comes from the receive path on any thread; a value is taken only while armed, when the
// filter accepts it and nothing was taken yet. A stop request wakes the waiter, which then returns
// nothing.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace corvel::ravuzo {

template <class T>
class Awaited {
public:
  using Filter = std::function<bool(const T&)>;
  using Deadline = std::chrono::steady_clock::time_point;

  // Starts waiting for a new value; one taken before is forgotten.
  void arm(Filter accept) {
    std::lock_guard lock(m_mutex);
    m_accept = std::move(accept);
    m_value.reset();
  }
  void disarm() {
    std::lock_guard lock(m_mutex);
    m_accept = nullptr;
    m_value.reset();
  }
  bool armed() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_accept);
  }

  // Takes `value` when armed, accepted and the first; returns whether it was taken.
  bool offer(const T& value) {
    {
      std::lock_guard lock(m_mutex);
      if (!m_accept || m_value || !m_accept(value)) return false;
      m_value = value;
    }
    m_ready.notify_all();
    return true;
  }

  // The taken value once there is one; nothing at the deadline or on a stop request. The value
  // stays taken (a second wait returns it at once) until the next arm().
  std::optional<T> wait_until(Deadline deadline, std::stop_token stop = {}) {
    // Made before the lock is taken: a stop already requested runs the callback right here.
    std::stop_callback wake(stop, [this] {
      std::lock_guard inner(m_mutex);
      m_ready.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_ready.wait_until(lock, deadline, [&] { return m_value.has_value() || stop.stop_requested(); });
    return m_value;
  }

private:
  mutable std::mutex m_mutex;  // guards m_accept and m_value
  std::condition_variable m_ready;
  Filter m_accept;
  std::optional<T> m_value;
};

}  // namespace corvel::ravuzo
