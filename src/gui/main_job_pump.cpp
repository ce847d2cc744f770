#include "gui/main_job_pump.h"

#include <wx/app.h>

#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "gui/main_thread.h"

namespace corvel::gui {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kTickMs = 2;

}  // namespace

MainJobPump::MainJobPump(Engine& engine) : m_engine(engine), m_armed_until(kInf) {}

MainJobPump::~MainJobPump() { give_back(); }

void MainJobPump::take_over() {
  if (m_taken.exchange(true)) return;
  m_engine.scheduler().run_main_jobs = false;
  // Engine::call_in_main_thread goes straight to the toolkit's queue (CallAfter): one hop for the
  // GUI and the engine, and nothing for the pump to poll.
  m_engine.set_main_dispatch([](std::function<void()> fn) { post_to_main_thread(std::move(fn)); });
  // The watcher runs on the scheduler thread whenever the engine wakes it (a signal queued, a job
  // scheduled) and at its 0.1 s poll: it hands main-thread work to the GUI while the pump is idle.
  m_watcher = std::make_shared<Job>(
      "gui.main_jobs",
      [this] {
        double now = m_engine.clock().now();
        double due = earliest_main_due(now);
        if (due < m_armed_until.load()) kick(due);
      },
      0.0, std::nullopt, JobThread::Default,
      [this] {
        if (!m_taken.load() || m_ticking.load()) return false;
        double now = m_engine.clock().now();
        return earliest_main_due(now) < m_armed_until.load();
      });
  m_engine.schedule(m_watcher);
  // Calls posted through the default dispatch before the hop above was installed wait for a pass
  // over main-thread jobs: run one.
  post_to_main_thread([this] {
    if (!m_taken.load()) return;
    m_engine.scheduler_main();
    ++m_passes;
    rearm(m_engine.clock().now());
  });
}

void MainJobPump::give_back() {
  if (!m_taken.exchange(false)) return;
  Stop();
  m_ticking = false;
  m_armed_until = kInf;
  if (m_watcher) {
    m_engine.unschedule(m_watcher);
    m_watcher.reset();
  }
  m_engine.set_main_dispatch({});
  m_engine.scheduler().run_main_jobs = true;
  m_engine.scheduler().wake();
}

double MainJobPump::earliest_main_due(double now) const {
  double earliest = kInf;
  for (const auto& job : m_engine.scheduler().jobs()) {
    if (!job->run_main()) continue;
    double next = job->next_run();
    if (next == 0.0) continue;  // running right now, or never scheduled
    if (job->has_predicate()) {
      // Due when its time has come and its condition holds: a signal queued just after the last
      // delivery is due at the job's next run, not at the watcher's next poll.
      double at = std::max(now, next);
      if (job->due(at)) earliest = std::min(earliest, at);
      continue;
    }
    earliest = std::min(earliest, next);
  }
  return earliest;
}

void MainJobPump::kick(double due) {
  if (!m_taken.load()) return;
  // Lower the armed time at once so the watcher does not kick again for the same work.
  double armed = m_armed_until.load();
  while (due < armed && !m_armed_until.compare_exchange_weak(armed, due)) {
  }
  if (m_kick_queued.exchange(true)) return;
  call_in_main_thread([this] {
    m_kick_queued = false;
    if (!m_taken.load()) return;
    pass_and_rearm();
  });
}

void MainJobPump::Notify() { pass_and_rearm(); }

void MainJobPump::pass_and_rearm() {
  double now = m_engine.clock().now();
  if (earliest_main_due(now) <= now) {
    m_engine.scheduler_main();
    ++m_passes;
  }
  rearm(m_engine.clock().now());
}

void MainJobPump::rearm(double now) {
  // Twice at most: work queued between the first look and the stop below would otherwise wait for
  // the watcher's next poll, as the watcher ignores the pump while it ticks.
  for (int look = 0; look < 2; ++look) {
    double due = earliest_main_due(now);
    if (due <= now + kTickMs / 1000.0) {
      m_armed_until = now;
      m_ticking = true;
      if (!IsRunning() || IsOneShot()) Start(kTickMs, wxTIMER_CONTINUOUS);
      return;
    }
    m_armed_until = due;
    if (m_ticking.exchange(false) || IsRunning()) Stop();
    if (std::isfinite(due)) StartOnce(std::max(static_cast<int>(std::ceil((due - now) * 1000.0)), kTickMs));
    now = m_engine.clock().now();
  }
}

}  // namespace corvel::gui
