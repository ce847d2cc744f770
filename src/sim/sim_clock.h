#pragma once
// The time source of a SimHost: monotonic seconds. The host's worker waits for its next timer
// through the clock, so a test can run simulated time by hand with a ManualClock (advance() moves
// the time and wakes every host that uses the clock) instead of sleeping.
//
// Thread-safe: now() and advance() may be called from any thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvel::sim {

class SimClock {
 public:
  using Waker = std::function<void()>;

  virtual ~SimClock() = default;
  virtual double now() const = 0;
  // Waits on `cv` (its lock held) until it is notified or the clock reaches `deadline`; may return
  // early (callers re-check). A manual clock waits for a notification only: advance() sends one.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          double deadline) const = 0;
  // Functions to call when the time jumps (manual clocks); a real clock never calls them.
  virtual uint64_t subscribe(Waker waker) { return 0; }
  virtual void unsubscribe(uint64_t id) {}
};

// std::chrono::steady_clock in seconds.
class SteadyClock final : public SimClock {
 public:
  double now() const override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  double deadline) const override;
};

// Time that moves only when a test says so; starts at `start` seconds.
class ManualClock final : public SimClock {
 public:
  explicit ManualClock(double start = 1000.0) : m_now(start) {}

  double now() const override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  double deadline) const override;
  uint64_t subscribe(Waker waker) override;
  void unsubscribe(uint64_t id) override;

  // Moves the time on by `seconds` and wakes the subscribers.
  void advance(double seconds);

 private:
  mutable std::mutex m_mutex;  // guards every member
  // Held while wakers run, and by unsubscribe(): once that returns, its waker is not running and
  // never runs again, so a host may go away right after.
  std::mutex m_call_mutex;
  double m_now;
  uint64_t m_next_id = 1;
  std::map<uint64_t, Waker> m_wakers;
};

}  // namespace corvel::sim
