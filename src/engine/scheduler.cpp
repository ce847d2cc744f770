/*
 * Implements jobs and the scheduler thread that runs them. Each job keeps its run fields under its
 * own mutex. The scheduler keeps its job table, the work posted for the main thread and the loop
 * state under three separate locks, and no pass holds the table lock while a job runs. The loop
 * asks next_wake() for the next due time, sleeps on the condition variable until then or until
 * wake(), and calls run_pass(). A pass copies the table, claims each due job under the job's mutex
 * and then runs it.
 */
#include "engine/scheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "engine/run_stats.h"

namespace corvel {

Job::Job(std::optional<std::string> name, Process process, double interval,
         std::optional<int64_t> times, JobThread thread, Predicate predicate)
    : m_name(std::move(name)),
      m_process(std::move(process)),
      m_interval(interval),
      m_times(times),
      m_thread(thread),
      m_predicate(std::move(predicate)),
      m_remaining(times) {}

// An unlimited job (no count) reports 0 here, so only remaining_raw() tells it apart from an
// exhausted job.
int64_t Job::remaining() const {
  std::lock_guard lock(m_mutex);
  return m_remaining.value_or(0);
}

std::optional<int64_t> Job::remaining_raw() const {
  std::lock_guard lock(m_mutex);
  return m_remaining;
}

std::optional<double> Job::last_run() const {
  std::lock_guard lock(m_mutex);
  return m_last_run;
}

std::string Job::text() const { return m_name.value_or("process"); }

void Job::run() {
  if (m_process) m_process();
}

// A next run of 0.0 means "not scheduled" to due() and next_wake(), so reset gives the first due
// time: now 10.0 and interval 1.0 make it due at 11.0. It also restarts the count.
void Job::reset(double now) {
  std::lock_guard lock(m_mutex);
  m_next_run = now + m_interval;
  m_remaining = m_times;
  m_last_run.reset();
}

// This also limits a job that had no count: run_pass turns -1 into -2, which both removes the job
// and skips its run.
void Job::cancel() {
  std::lock_guard lock(m_mutex);
  m_remaining = -1;
}

double Job::next_run() const {
  std::lock_guard lock(m_mutex);
  return m_next_run;
}

bool Job::due(double now) const {
  {
    std::lock_guard lock(m_mutex);
    if (m_next_run == 0.0 || now < m_next_run) return false;
  }
  return !m_predicate || m_predicate();
}

std::string state_display(const std::string& state) {
  if (state == "init") return "Unstarted";
  if (state == "terminate") return "Abort";
  if (state == "end") return "Finished";
  if (state == "pause") return "Pause";
  if (state == "busy") return "Busy";
  if (state == "wait") return "Waiting";
  if (state == "active") return "Active";
  if (state == "idle") return "Idle";
  return "Unknown";
}

Scheduler::Scheduler(const Clock& clock, ErrorReport report, Print print)
    : m_clock(clock), m_report(std::move(report)), m_print(std::move(print)) {}

Scheduler::~Scheduler() = default;

// Names compare as optionals, so two unnamed jobs also count as duplicates. The passed job is
// reset even when the job already there is returned instead.
JobPtr Scheduler::schedule(JobPtr job) {
  job->reset(m_clock.now());
  {
    std::lock_guard lock(m_table_lock);
    for (const auto& j : m_table) {
      if (j->job_name() == job->job_name()) {
        if (m_print) m_print("Duplicate job " + job->job_name().value_or("None"));
        return j;
      }
    }
    m_table.push_back(job);
  }
  // The loop may be sleeping toward a later time, and the new job may be due sooner.
  wake();
  return job;
}

JobPtr Scheduler::unschedule(const JobPtr& job) {
  // An unnamed job is not removed. For a named job, every table entry with that name goes, not
  // just this object.
  if (!job->job_name()) return job;
  std::lock_guard lock(m_table_lock);
  std::erase_if(m_table, [&](const JobPtr& j) { return j->job_name() == job->job_name(); });
  return job;
}

JobPtr Scheduler::find(const std::optional<std::string>& name) const {
  std::lock_guard lock(m_table_lock);
  for (const auto& j : m_table)
    if (j->job_name() == name) return j;
  return nullptr;
}

bool Scheduler::has_name(const std::string& name) const { return find(name) != nullptr; }

std::vector<JobPtr> Scheduler::jobs() const {
  std::lock_guard lock(m_table_lock);
  return m_table;
}

void Scheduler::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(m_posted_lock);
    m_posted.push_back(std::move(fn));
    m_has_posted.store(true, std::memory_order_release);
  }
  wake();
}

void Scheduler::run_pass(JobClass classes) {
  if ((static_cast<int>(classes) & static_cast<int>(JobClass::Main)) && m_has_posted.load(std::memory_order_acquire)) {
    std::vector<std::function<void()>> posted;
    {
      // Swapping the list out lets the posted calls run without the lock. Work they post in turn
      // waits for the next pass.
      std::lock_guard lock(m_posted_lock);
      posted.swap(m_posted);
      m_has_posted.store(false, std::memory_order_release);
    }
    for (auto& fn : posted) {
      try {
        fn();
      } catch (...) {
        if (m_report) m_report(std::current_exception(), "main-thread call");
      }
    }
  }
  // A copy of the table, so a job may schedule or unschedule jobs while it runs without blocking
  // on m_table_lock.
  auto snapshot = jobs();
  for (const auto& job : snapshot) {
    bool is_main = job->run_main();
    if (is_main && !(static_cast<int>(classes) & static_cast<int>(JobClass::Main))) continue;
    if (!is_main && !(static_cast<int>(classes) & static_cast<int>(JobClass::Default))) continue;
    if (!job->due(m_clock.now())) continue;
    bool skip = false;
    bool remove = false;
    {
      std::lock_guard lock(job->m_mutex);
      // Clearing next_run claims the job: due() and next_wake() ignore it until its run sets a new
      // time. Remaining 1 becomes 0: removed but still run. A cancelled -1 becomes -2: removed and
      // skipped.
      job->m_next_run = 0.0;
      if (job->m_remaining) {
        *job->m_remaining -= 1;
        remove = *job->m_remaining <= 0;
        skip = *job->m_remaining < 0;
      }
    }
    // A job on its last run leaves the table before it runs.
    if (remove) {
      std::lock_guard lock(m_table_lock);
      auto it = std::find(m_table.begin(), m_table.end(), job);
      if (it != m_table.end()) m_table.erase(it);
    }
    if (skip) continue;
    auto start = m_stats ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    try {
      job->run();
    } catch (...) {
      if (m_report) m_report(std::current_exception(), "job " + job->text());
    }
    if (m_stats) m_stats->record_job(job->job_name().value_or(job->text()), std::chrono::steady_clock::now() - start);
    // The next due time counts from the end of the run: interval 2.0 and a run ending at 15.3 make
    // it due at 17.3.
    double end = m_clock.now();
    std::lock_guard lock(job->m_mutex);
    job->m_last_run = end;
    job->m_next_run = end + job->m_interval;
  }
}

double Scheduler::next_wake(double now) const {
  double next = std::numeric_limits<double>::infinity();
  // Posted main-thread work means a pass is wanted at once, but only while the scheduler thread
  // serves main-thread jobs.
  if (run_main_jobs.load() && m_has_posted.load(std::memory_order_acquire)) return now;
  for (const auto& job : jobs()) {
    bool selected = job->run_main() ? run_main_jobs.load() : run_default_jobs.load();
    if (!selected) continue;
    double due = job->next_run();
    // A job in the middle of its run has no due time yet.
    if (due == 0.0) continue;
    // Its time has come and it was looked at: it waits for a wake-up, not for the clock.
    if (job->has_predicate() && due <= now) continue;
    next = std::min(next, due);
  }
  return next;
}

void Scheduler::wake() {
  {
    // m_woken is set under the state lock, so a loop that has just checked it cannot start waiting
    // and miss this call.
    std::lock_guard lock(m_state_lock);
    m_woken = true;
  }
  m_cv.notify_one();
}

std::string Scheduler::state() const {
  std::lock_guard lock(m_state_lock);
  return m_state;
}

void Scheduler::set_state(const std::string& state) {
  {
    std::lock_guard lock(m_state_lock);
    m_state = state;
  }
  m_cv.notify_all();
}

void Scheduler::loop(std::stop_token stop) {
  using namespace std::chrono;
  {
    // A shutdown may already have ended the scheduler before this thread got to run.
    std::lock_guard lock(m_state_lock);
    // Only "init" turns into "active", so a state set earlier by shutdown is kept.
    if (m_state == "init") m_state = "active";
  }
  // Under the lock, so the request cannot fall between the loop's check and its wait.
  std::stop_callback on_stop(stop, [this] {
    { std::lock_guard lock(m_state_lock); }
    m_cv.notify_all();
  });
  const auto min_gap = milliseconds(1);
  // Starting one gap in the past lets the first pass run without a delay.
  auto last_pass = steady_clock::now() - min_gap;
  for (;;) {
    {
      std::unique_lock lock(m_state_lock);
      if (m_state == "end" || m_state == "terminate" || stop.stop_requested()) break;
      // Passes stay at least 1 ms apart; otherwise sleep until the next due time or a wake-up.
      auto earliest = last_pass + min_gap;
      double now = m_clock.now();
      // next_wake() takes the table lock and the job mutexes, so the state lock is released while
      // it runs.
      lock.unlock();
      double due = next_wake(now);
      lock.lock();
      auto woken = [&] { return m_woken || m_state == "end" || m_state == "terminate" || stop.stop_requested(); };
      if (std::isinf(due)) {
        m_cv.wait(lock, woken);  // nothing is due: sleep until something changes
      } else {
        // The wait is clamped between 0 and one day. A due time already past (due - now = -0.2)
        // waits only until the 1 ms gap ends.
        auto until = steady_clock::now() + duration_cast<steady_clock::duration>(
                                               duration<double>(std::clamp(due - now, 0.0, 86400.0)));
        m_cv.wait_until(lock, std::max(until, earliest), woken);
      }
      // A wake-up inside the 1 ms gap still waits for the rest of the gap, unless the state turns
      // end or terminate.
      if (m_woken && steady_clock::now() < earliest) {
        m_cv.wait_until(lock, earliest, [&] { return m_state == "end" || m_state == "terminate"; });
      }
      // Cleared after the waits: a wake() that arrives during the coming pass sets it again and
      // brings another pass at once.
      m_woken = false;
      while (m_state == "pause") m_cv.wait_for(lock, milliseconds(100));
      if (m_state == "terminate") break;
    }
    // Read again for each pass, so a GUI taking over main-thread jobs takes effect on the next
    // pass.
    int classes = (run_main_jobs ? static_cast<int>(JobClass::Main) : 0) |
                  (run_default_jobs ? static_cast<int>(JobClass::Default) : 0);
    if (classes) run_pass(static_cast<JobClass>(classes));
    last_pass = steady_clock::now();
  }
  // Stay until asked to stop (the shutdown report asks), unless aborted.
  std::unique_lock lock(m_state_lock);
  // A default stop_token cannot be stopped, so this wait is skipped and the state turns "end" at
  // once.
  while (m_state != "terminate" && stop.stop_possible() && !stop.stop_requested())
    m_cv.wait_for(lock, milliseconds(10));
  m_state = "end";
}

}  // namespace corvel
