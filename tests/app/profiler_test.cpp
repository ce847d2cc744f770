/*
 * Tests format_profile_report's exact layout, Profiler writing its report to a file or an error
 * line, and the process figures it samples: CPU time, wall time, resident memory and thread count.
 * Report tables are sorted by total time, CPU use comes from CPU time over wall time, and an
 * unknown thread count is printed as "unknown".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "app/profiler.h"
#include "support/process.h"

using namespace corvel::app;
using namespace std::chrono_literals;
using corvel::RunStats;
using corvel::testing::TempDir;

namespace {

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Worked figures: CPU use is (0.5 + 0.25) / 2 s = 37.5 %. 20480 KiB is 20.0 MiB. "slow" totals 40
// ms over 2 calls, so its mean is 20 and its longest 30, and it sorts above "fast" with 3 ms.
TEST(ProfilerReport, ShowsTheProcessFiguresAndTablesSortedByTotalTime) {
  ProfileSummary summary;
  summary.wall = 2s;
  summary.user_cpu = 500ms;
  summary.system_cpu = 250ms;
  summary.peak_rss_kib = 20480;
  summary.voluntary_switches = 10;
  summary.involuntary_switches = 2;
  summary.peak_threads = 5;

  RunStats stats;
  for (int i = 0; i < 3; ++i) stats.record_job("fast", 1ms);
  stats.record_job("slow", 10ms);
  stats.record_job("slow", 30ms);
  stats.record_signal("can_rx", 500us);
  stats.record_signal("j1939;pdu_rx", 2ms);

  EXPECT_EQ(format_profile_report(summary, stats),
            "Corvel profile\n"
            "==============\n"
            "Wall time             2.000 s\n"
            "User CPU time         0.500 s\n"
            "System CPU time       0.250 s\n"
            "CPU use               37.5 % of one core\n"
            "Peak resident memory  20.0 MiB (20480 KiB)\n"
            "Most threads at once  5\n"
            "Context switches      10 voluntary, 2 involuntary\n"
            "\n"
            "Jobs (2, by total time)\n"
            "  name       calls      total ms     mean ms   longest ms\n"
            "  slow           2        40.000      20.000       30.000\n"
            "  fast           3         3.000       1.000        1.000\n"
            "\n"
            "Signals (2, by total time)\n"
            "  name               calls      total ms     mean ms   longest ms\n"
            "  j1939;pdu_rx           1         2.000       2.000        2.000\n"
            "  can_rx                 1         0.500       0.500        0.500\n"
            "\n"
            "Commands (0, by total time)\n"
            "  (none recorded)\n");
}

// A default summary has no thread count and zero wall time. The report says "unknown" for the
// threads and leaves out the CPU use line.
TEST(ProfilerReport, UnknownThreadCountAndZeroWallTimeAreShownPlainly) {
  RunStats stats;
  std::string text = format_profile_report(ProfileSummary{}, stats);
  EXPECT_NE(text.find("Most threads at once  unknown\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("CPU use"), std::string::npos) << text;
}

// finish writes exactly report() to the path and returns true with nothing on the error stream.
// stats() keeps returning the same object after finish.
TEST(Profiler, WritesTheRecordedEntriesToItsFile) {
  TempDir dir;
  std::string path = dir.path() + "/profile.txt";
  Profiler profiler(path);
  RunStats* stats = profiler.stats();
  ASSERT_NE(stats, nullptr);
  profiler.start();
  stats->record_job("scheduler;timers", 3ms);
  stats->record_signal("can_rx", 1ms);
  stats->record_command("echo", 2ms);
  std::ostringstream errors;
  EXPECT_TRUE(profiler.finish(errors));
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(profiler.stats(), stats);

  std::string text = read_file(path);
  EXPECT_EQ(text, profiler.report());
  for (const char* expected :
       {"Wall time", "User CPU time", "System CPU time", "Peak resident memory",
        "Most threads at once", "Jobs (1, by total time)", "Signals (1, by total time)",
        "Commands (1, by total time)", "  scheduler;timers           1         3.000",
        "  can_rx           1         1.000", "  echo           1         2.000"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// The extra threads are started before start() and kept alive by a latch, so the peak thread count
// must include them.
TEST(Profiler, MeasuresCpuTimeAndThreadsOfTheRun) {
  constexpr int kExtraThreads = 3;
  std::latch started(kExtraThreads);
  std::latch release(1);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kExtraThreads; ++i)
    threads.emplace_back([&] {
      started.count_down();
      release.wait();
    });
  started.wait();

  Profiler profiler("unused");
  profiler.start();
  // Spin until the system has counted some CPU time for this process.
  auto before = sample_process_usage();
  // volatile keeps the loop from being optimised away. The loop ends once sampled CPU time has
  // grown, and the large bound only limits the spin.
  volatile uint64_t sink = 0;
  for (uint64_t i = 0; i < 2'000'000'000; ++i) {
    sink = sink + i;
    if (i % 100'000 == 0) {
      auto now = sample_process_usage();
      if (now.user_cpu + now.system_cpu > before.user_cpu + before.system_cpu) break;
    }
  }
  release.count_down();
  // Clearing the jthreads joins them, so they have ended before stop().
  threads.clear();
  profiler.stop();

  ProfileSummary s = profiler.summary();
  EXPECT_GT(s.user_cpu + s.system_cpu, 0us);
  EXPECT_GT(s.wall, 0ns);
  EXPECT_GT(s.peak_rss_kib, 0);
  ASSERT_TRUE(s.peak_threads);
  EXPECT_GE(*s.peak_threads, 1 + kExtraThreads);
  // Stopped figures stay as they were.
  EXPECT_EQ(profiler.summary().wall, s.wall);
}

// Counts the entries under /proc/self/task while one extra thread waits, so both counts are at
// least 2.
TEST(Profiler, ThreadCountMatchesTheSystemsTaskList) {
  std::latch release(1);
  std::jthread extra([&] { release.wait(); });
  int tasks = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++tasks;
  EXPECT_EQ(current_thread_count(), tasks);
  EXPECT_GE(tasks, 2);
  release.count_down();
}

// finish returns false and writes one line with the path and the system's reason. An empty path is
// reported as "No such file or directory".
TEST(Profiler, UnwritableFileIsReportedOnTheErrorStream) {
  TempDir dir;
  struct Row {
    std::string path;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {dir.path() + "/no/such/folder/profile.txt", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& row : rows) {
    Profiler profiler(row.path);
    profiler.start();
    std::ostringstream errors;
    EXPECT_FALSE(profiler.finish(errors));
    EXPECT_EQ(errors.str(),
              "Cannot write the profiler statistics to '" + row.path + "': " + row.reason + "\n");
  }
}
