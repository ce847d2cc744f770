#pragma once
// Jobs and the scheduler. All periodic and delayed work runs as jobs in one table; the
// "Scheduler" thread runs the jobs that are due. Main-thread jobs move to the GUI thread once a
// GUI takes them over (scheduler_main); until then the scheduler thread runs both classes.
//
// The loop keeps the documented semantics (a job is due an interval after the end of its last
// run; passes are at least 1 ms apart) without burning a core: it sleeps until the next due time
// or until wake() is called (a job scheduled, work posted, a signal queued), and with nothing due
// it sleeps until woken. A job with a predicate is looked at when its time has come; while the
// predicate is false it is not polled but looked at again on the next wake-up, so whoever changes
// what a predicate reads calls wake() (the signal hub does when it queues a signal).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/clock.h"

namespace corvel {

class RunStats;

// Which thread runs a job: the scheduler thread, or the thread that runs main-thread jobs (the
// scheduler thread too until a GUI takes them over).
enum class JobThread { Default, Main };

class Job {
public:
  using Process = std::function<void()>;
  using Predicate = std::function<bool()>;

  Job(std::optional<std::string> name, Process process, double interval = 1.0,
      std::optional<int64_t> times = std::nullopt, JobThread thread = JobThread::Default, Predicate predicate = {});
  virtual ~Job() = default;

  const std::optional<std::string>& job_name() const { return m_name; }
  double interval() const { return m_interval; }
  std::optional<int64_t> times() const { return m_times; }
  JobThread thread() const { return m_thread; }
  bool run_main() const { return m_thread == JobThread::Main; }
  // Runs left (0 when unlimited).
  int64_t remaining() const;
  std::optional<int64_t> remaining_raw() const;
  std::optional<double> last_run() const;

  // Text form: its name, else the name of its process.
  virtual std::string text() const;
  // The work.
  virtual void run();

  void reset(double now);
  // The job is dropped at its next due time without running.
  void cancel();

  // Scheduler bookkeeping.
  bool due(double now) const;
  double next_run() const;
  bool has_predicate() const { return static_cast<bool>(m_predicate); }

protected:
  friend class Scheduler;
  std::optional<std::string> m_name;
  Process m_process;
  double m_interval;
  std::optional<int64_t> m_times;
  JobThread m_thread;
  Predicate m_predicate;

  mutable std::mutex m_mutex;  // guards the three run fields below
  std::optional<double> m_last_run;
  double m_next_run = 0.0;
  std::optional<int64_t> m_remaining;
};
using JobPtr = std::shared_ptr<Job>;

enum class JobClass { Default = 1, Main = 2, Both = 3 };

class Scheduler {
public:
  using ErrorReport = std::function<void(std::exception_ptr, const std::string& where)>;
  using Print = std::function<void(const std::string&)>;

  Scheduler(const Clock& clock, ErrorReport report, Print print);
  ~Scheduler();

  // Enters the job (reset first); a name in use prints "Duplicate job {name}" and returns the job
  // already there.
  JobPtr schedule(JobPtr job);
  JobPtr unschedule(const JobPtr& job);
  JobPtr find(const std::optional<std::string>& name) const;
  bool has_name(const std::string& name) const;
  std::vector<JobPtr> jobs() const;

  // One pass over the selected classes. A pass that includes main-thread jobs first runs the work
  // posted with post_main().
  void run_pass(JobClass classes);

  // Hands `fn` to the next pass over main-thread jobs (the default main-thread hop).
  void post_main(std::function<void()> fn);

  // The loop of the scheduler thread. After the state turns "end" it finishes its pass and then
  // waits for the stop request, so shutdown finds the thread and stops it in order.
  void loop(std::stop_token stop = {});
  // Wakes the loop for an early pass (and a new look at jobs whose predicate was false).
  void wake();
  // When the loop, left alone, next runs a pass: the earliest due time of the selected jobs that
  // are not waiting on a false predicate; infinity when there is none.
  double next_wake(double now) const;

  // State texts: init, active, pause, terminate, end.
  std::string state() const;
  void set_state(const std::string& state);

  // Whether the scheduler thread runs main-thread / default jobs.
  std::atomic<bool> run_main_jobs{true};
  std::atomic<bool> run_default_jobs{true};

  void set_stats(RunStats* stats) { m_stats = stats; }
  const Clock& clock() const { return m_clock; }

private:
  const Clock& m_clock;
  ErrorReport m_report;
  Print m_print;
  RunStats* m_stats = nullptr;

  mutable std::mutex m_table_lock;  // guards m_table
  std::vector<JobPtr> m_table;

  std::mutex m_posted_lock;  // guards m_posted
  std::vector<std::function<void()>> m_posted;
  std::atomic<bool> m_has_posted{false};

  mutable std::mutex m_state_lock;  // guards m_state and m_woken
  std::condition_variable m_cv;
  std::string m_state = "init";
  bool m_woken = false;
};

// Display text of a scheduler state ("Unstarted", "Active", …).
std::string state_display(const std::string& state);

}  // namespace corvel
