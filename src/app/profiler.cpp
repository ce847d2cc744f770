/*
 * Samples the process's own resource figures through getrusage and /proc/self/stat, keeps a start
 * and an end sample in Profiler, and turns their differences and the RunStats tables into a
 * fixed-width text report. start() takes the first sample and launches a jthread that polls the
 * thread count every 100 ms into a mutex-guarded peak. stop() joins that thread before taking the
 * end sample. summary() also works before stop(), by sampling now in place of the end.
 * write_report() renders report() into the output file.
 */
#include "app/profiler.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace corvel::app {
namespace {

using namespace std::chrono;

// How often the thread count is looked at; reading /proc/self/status costs some microseconds.
constexpr auto kThreadSampleInterval = milliseconds(100);

// Combines the seconds and microseconds of a rusage time; e.g. {2, 500000} gives 2500000 µs.
microseconds to_micros(const timeval& tv) {
  return seconds(tv.tv_sec) + microseconds(tv.tv_usec);
}

double in_ms(nanoseconds d) { return duration<double, std::milli>(d).count(); }
double in_s(nanoseconds d) { return duration<double>(d).count(); }

void append_table(std::string& out, std::string_view title,
                  const std::map<std::string, RunStats::Entry>& table) {
  out += fmt::format("\n{} ({}, by total time)\n", title, table.size());
  if (table.empty()) {
    out += "  (none recorded)\n";
    return;
  }
  std::vector<std::pair<std::string, RunStats::Entry>> rows(table.begin(), table.end());
  // Stable on the name order the map gives, so equal totals keep a fixed order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
  // Starts at 4, the width of the "name" header, so the header and short names still line up.
  size_t name_width = 4;
  for (const auto& row : rows) name_width = std::max(name_width, row.first.size());
  out += fmt::format("  {:<{}}  {:>10}  {:>12}  {:>10}  {:>11}\n", "name", name_width, "calls",
                     "total ms", "mean ms", "longest ms");
  for (const auto& [name, e] : rows) {
    // A zero-call entry shows a mean of 0 instead of dividing by zero; e.g. 3 ms total over 4
    // calls gives 0.750 ms.
    nanoseconds mean =
        e.calls ? nanoseconds(e.total.count() / static_cast<int64_t>(e.calls)) : nanoseconds(0);
    out += fmt::format("  {:<{}}  {:>10}  {:>12.3f}  {:>10.3f}  {:>11.3f}\n", name, name_width,
                       e.calls, in_ms(e.total), in_ms(mean), in_ms(e.longest));
  }
}

}  // namespace

ProcessUsage sample_process_usage() {
  ProcessUsage usage;
  // A steady clock keeps the wall time unaffected by changes to the system clock.
  usage.when = steady_clock::now();
  rusage ru{};
  // When getrusage fails, every figure but the time stays zero.
  if (getrusage(RUSAGE_SELF, &ru) == 0) {
    usage.user_cpu = to_micros(ru.ru_utime);
    usage.system_cpu = to_micros(ru.ru_stime);
    usage.peak_rss_kib = ru.ru_maxrss;  // kibibytes on Linux
    usage.voluntary_switches = ru.ru_nvcsw;
    usage.involuntary_switches = ru.ru_nivcsw;
  }
  return usage;
}

std::optional<int> current_thread_count() {
  // /proc/self/stat read with plain read(2) is the cheapest source: /proc/self/status costs the
  // kernel several times as much, an ifstream more again.
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  // One byte is held back for the terminator written below, and a single read is taken as the
  // whole line.
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // The command name in parentheses may hold blanks and parentheses; fields follow the last ')'.
  // The thread count is field 20, the 18th after the name.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return std::nullopt;
  ++p;
  // Each pass skips one field and its leading blank, from field 3 (the state) through field 19.
  // This leaves p at the blank before field 20, which strtol skips itself.
  for (int field = 3; field < 20; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  char* end = nullptr;
  long count = std::strtol(p, &end, 10);
  // A missing number or a zero count yields nothing rather than a false figure.
  return end != p && count > 0 ? std::optional<int>(static_cast<int>(count)) : std::nullopt;
}

std::string format_profile_report(const ProfileSummary& s, const RunStats& stats) {
  std::string out = "Corvel profile\n==============\n";
  auto line = [&out](std::string_view label, std::string value) {
    out += fmt::format("{:<22}{}\n", label, value);
  };
  line("Wall time", fmt::format("{:.3f} s", in_s(s.wall)));
  line("User CPU time", fmt::format("{:.3f} s", in_s(s.user_cpu)));
  line("System CPU time", fmt::format("{:.3f} s", in_s(s.system_cpu)));
  // Skipped for a zero wall time. The share can exceed 100 with several busy threads; e.g. 1.5 s
  // of CPU in 1 s of wall time prints 150.0 %.
  if (s.wall > nanoseconds(0))
    line("CPU use", fmt::format("{:.1f} % of one core",
                                100.0 * in_s(s.user_cpu + s.system_cpu) / in_s(s.wall)));
  // e.g. 2048 KiB prints as "2.0 MiB (2048 KiB)".
  line("Peak resident memory",
       fmt::format("{:.1f} MiB ({} KiB)", static_cast<double>(s.peak_rss_kib) / 1024.0,
                   s.peak_rss_kib));
  line("Most threads at once", s.peak_threads ? std::to_string(*s.peak_threads) : "unknown");
  line("Context switches", fmt::format("{} voluntary, {} involuntary", s.voluntary_switches,
                                       s.involuntary_switches));
  append_table(out, "Jobs", stats.jobs());
  append_table(out, "Signals", stats.signals());
  append_table(out, "Commands", stats.commands());
  return out;
}

Profiler::Profiler(std::string output_path) : m_output_path(std::move(output_path)) {}

Profiler::~Profiler() { stop(); }

void Profiler::start() {
  m_watcher = {};  // stops and joins a watcher left from an earlier start
  // Clearing the end sample lets stop() take a new one after a restart.
  m_end.reset();
  std::optional<int> threads = current_thread_count();
  {
    std::lock_guard lock(m_threads_mutex);
    // This first count is taken before the watcher exists, so unlike the watcher's counts it needs
    // no subtraction.
    m_peak_threads = threads;
  }
  m_start = sample_process_usage();
  // Where the system gives no thread count there is nothing to watch.
  if (threads) m_watcher = std::jthread([this](std::stop_token st) { watch_threads(st); });
}

void Profiler::stop() {
  // Does nothing before any start() and after an earlier stop(), so the destructor and finish()
  // can both call it.
  if (!m_start || m_end) return;
  // The watcher is joined before the end sample is taken, so no thread count arrives after the run
  // is closed.
  m_watcher = {};
  m_end = sample_process_usage();
}

void Profiler::watch_threads(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  // The local mutex and condition variable exist only so the wait below can be woken by the stop
  // token; nothing else shares them.
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    if (auto n = current_thread_count()) {
      std::lock_guard guard(m_threads_mutex);
      int others = *n - 1;  // this watcher is not the program's
      if (!m_peak_threads || others > *m_peak_threads) m_peak_threads = others;
    }
    // The predicate never becomes true, so this sleeps for the full interval unless a stop request
    // wakes it early.
    wake.wait_for(lock, stop, kThreadSampleInterval, [] { return false; });
  }
}

ProfileSummary Profiler::summary() const {
  ProfileSummary s;
  if (!m_start) return s;
  // While still running, a fresh sample stands in for the end, so the figures run up to now.
  ProcessUsage end = m_end ? *m_end : sample_process_usage();
  s.wall = end.when - m_start->when;
  s.user_cpu = end.user_cpu - m_start->user_cpu;
  s.system_cpu = end.system_cpu - m_start->system_cpu;
  // This is not a difference: ru_maxrss is already the peak over the process's whole life,
  // including the time before start().
  s.peak_rss_kib = end.peak_rss_kib;
  s.voluntary_switches = end.voluntary_switches - m_start->voluntary_switches;
  s.involuntary_switches = end.involuntary_switches - m_start->involuntary_switches;
  std::lock_guard lock(m_threads_mutex);
  s.peak_threads = m_peak_threads;
  return s;
}

bool Profiler::write_report(std::ostream& errors) const {
  std::string text = report();
  // errno is cleared so that a failure which sets none falls back to EIO below rather than to a
  // stale value.
  errno = 0;
  std::FILE* file = std::fopen(m_output_path.c_str(), "w");
  int error = file ? 0 : errno;
  if (file) {
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) error = errno;
    // An fclose error counts only when the write went well, so the first error is the one
    // reported.
    if (std::fclose(file) != 0 && !error) error = errno;
  }
  if (file && !error) return true;
  errors << fmt::format("Cannot write the profiler statistics to '{}': {}\n", m_output_path,
                        std::strerror(error ? error : EIO));
  return false;
}

}  // namespace corvel::app
