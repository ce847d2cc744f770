#pragma once
// The -f profiler: measures the whole run (wall time, CPU time, peak memory, threads) and the
// engine's per-job, per-signal and per-command times, and writes them as a readable text report.
// `run` starts it before the first engine is built and stops it after the last one; every engine
// records into the one RunStats the profiler owns (`stats()`). A report that cannot be written is
// reported on the given error stream and is no failure of the program.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/run_stats.h"

namespace corvel::app {

// What the system tells about this process at one moment.
struct ProcessUsage {
  std::chrono::steady_clock::time_point when{};
  std::chrono::microseconds user_cpu{0};
  std::chrono::microseconds system_cpu{0};
  int64_t peak_rss_kib = 0;  // the largest resident size so far
  int64_t voluntary_switches = 0;
  int64_t involuntary_switches = 0;
};

ProcessUsage sample_process_usage();

// The number of threads the process has now; nothing where the system does not tell.
std::optional<int> current_thread_count();

// The figures of one profiled run, from which the report is made.
struct ProfileSummary {
  std::chrono::nanoseconds wall{0};
  std::chrono::microseconds user_cpu{0};    // spent between start and stop
  std::chrono::microseconds system_cpu{0};  // spent between start and stop
  int64_t peak_rss_kib = 0;
  int64_t voluntary_switches = 0;
  int64_t involuntary_switches = 0;
  std::optional<int> peak_threads;  // the most threads seen at once, the profiler's own excluded
};

// The report text: the process figures, then the jobs, signals and commands, each table sorted by
// total time, longest first.
std::string format_profile_report(const ProfileSummary& summary, const RunStats& stats);

class Profiler {
public:
  explicit Profiler(std::string output_path);
  ~Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  // Takes the start figures and starts watching the thread count. Calling it again restarts.
  void start();
  // Takes the end figures; further calls do nothing until the next start().
  void stop();

  // The record every engine fills while the profiler runs; it lives as long as the profiler.
  RunStats* stats() { return m_stats.get(); }
  const std::string& output_path() const { return m_output_path; }

  // The figures so far (up to now while running, up to stop() after it).
  ProfileSummary summary() const;
  std::string report() const { return format_profile_report(summary(), *m_stats); }

  // Writes the report to the output file. On failure writes one line naming the file and the
  // reason to `errors` and returns false.
  bool write_report(std::ostream& errors) const;

  // stop() and write_report() together, as `run` does after the last engine.
  bool finish(std::ostream& errors) {
    stop();
    return write_report(errors);
  }

private:
  void watch_threads(std::stop_token stop);

  std::string m_output_path;
  std::unique_ptr<RunStats> m_stats = std::make_unique<RunStats>();
  std::optional<ProcessUsage> m_start;
  std::optional<ProcessUsage> m_end;

  mutable std::mutex m_threads_mutex;  // guards m_peak_threads
  std::optional<int> m_peak_threads;
  std::jthread m_watcher;  // samples the thread count while running
};

}  // namespace corvel::app
