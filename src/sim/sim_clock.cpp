/*
 * Gives simulated hosts either real monotonic seconds or a hand-driven time. The steady clock
 * waits with a timeout. The manual clock waits only for a notification, which advance() delivers
 * by running every subscribed waker.
 */
#include "sim/sim_clock.h"

#include <chrono>
#include <vector>

namespace corvel::sim {

namespace {

using Seconds = std::chrono::duration<double>;

}  // namespace

double SteadyClock::now() const {
  return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             double deadline) const {
  // An early wake is allowed because callers check the time again.
  const double left = deadline - now();
  if (left <= 0) return;
  cv.wait_for(lock, Seconds(left));
}

double ManualClock::now() const {
  std::lock_guard lock(m_mutex);
  return m_now;
}

void ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             double deadline) const {
  if (deadline <= now()) return;
  cv.wait(lock);  // advance() wakes the subscribers, and so this wait
}

uint64_t ManualClock::subscribe(Waker waker) {
  std::lock_guard lock(m_mutex);
  const uint64_t id = m_next_id++;
  m_wakers.emplace(id, std::move(waker));
  return id;
}

void ManualClock::unsubscribe(uint64_t id) {
  // Holding the call mutex first waits for any running advance() to finish its wakers.
  std::lock_guard calling(m_call_mutex);
  std::lock_guard lock(m_mutex);
  m_wakers.erase(id);
}

void ManualClock::advance(double seconds) {
  std::lock_guard calling(m_call_mutex);
  std::vector<Waker> wakers;
  {
    std::lock_guard lock(m_mutex);
    m_now += seconds;
    // Wakers are copied so they run without m_mutex held.
    for (const auto& [id, waker] : m_wakers) wakers.push_back(waker);
  }
  // Outside the lock: a waker takes its host's lock, and that host may be reading the time.
  for (const auto& waker : wakers) waker();
}

}  // namespace corvel::sim
