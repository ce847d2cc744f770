#pragma once
// Runs the engine's main-thread jobs (signal delivery, registry-change processing, main-thread
// timers) on the GUI thread from a 2 ms toolkit timer — but only while something is queued: an
// empty 2 ms timer alone costs about 2 % of a core. When the pass leaves nothing due, the timer
// stops (or waits once for the next due job); a watcher job on the scheduler thread, which the
// engine wakes whenever a signal is queued or a job scheduled, restarts it.
#include <wx/timer.h>

#include <atomic>
#include <cstdint>

#include "engine/scheduler.h"

namespace corvel {
class Engine;
}

namespace corvel::gui {

class MainJobPump final : public wxTimer {
public:
  explicit MainJobPump(Engine& engine);
  ~MainJobPump() override;

  // GUI thread. take_over: the scheduler thread stops running main-thread jobs and this pump runs
  // them; give_back: the reverse (before the event loop starts and after it ends).
  void take_over();
  void give_back();
  bool running_jobs() const { return m_taken.load(); }

  // Any thread: there is main-thread work due at `due` (engine clock).
  void kick(double due);

  // Passes run so far (tests and benchmarks read it).
  uint64_t passes() const { return m_passes.load(); }
  // Whether the 2 ms timer is running right now.
  bool ticking() const { return m_ticking.load(); }

  void Notify() override;

private:
  // Earliest time a main-thread job wants to run: now when one is due, +inf when none waits.
  double earliest_main_due(double now) const;
  void pass_and_rearm();
  void rearm(double now);

  Engine& m_engine;
  JobPtr m_watcher;
  std::atomic<bool> m_taken{false};
  std::atomic<bool> m_ticking{false};
  std::atomic<bool> m_kick_queued{false};
  std::atomic<double> m_armed_until;  // engine time the pump looks next (+inf: idle)
  std::atomic<uint64_t> m_passes{0};
};

}  // namespace corvel::gui
