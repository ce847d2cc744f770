#pragma once
// The one clock of the kernel. Everything that measures intervals (jobs, timers, transport
// timeouts) asks a Clock, so tests drive time by hand with ManualClock instead of sleeping.
#include <atomic>
#include <chrono>

namespace corvel {

class Clock {
public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale.
  virtual double now() const = 0;
};

class SteadyClock final : public Clock {
public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

class ManualClock final : public Clock {
public:
  explicit ManualClock(double start = 1000.0) : m_now(start) {}
  double now() const override { return m_now.load(); }
  void advance(double seconds) { m_now.store(m_now.load() + seconds); }
  void set(double seconds) { m_now.store(seconds); }

private:
  std::atomic<double> m_now;
};

}  // namespace corvel
