// An idle console does nothing: with standard input open and nothing due, no thread of the real
// binary wakes up. Counted from /proc as voluntary context switches (each is a thread that went to
// sleep again); the figure over a longer window is measured by benchmarks/engine/idle_cpu.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/corvel_harness.h"

using namespace corvel::testing;

namespace {

// Voluntary context switches of every thread of the process, with the thread count.
std::pair<long, int> voluntary_switches(int pid) {
  long total = 0;
  int threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) {
        total += std::stol(line.substr(line.find(':') + 1));
        ++threads;
      }
  }
  return {total, threads};
}

}  // namespace

TEST(Idle, AnIdleConsoleWakesNoThread) {
  CorvelHarness h;
  auto corvel = h.start();
  corvel->write("echo ready\n");
  ASSERT_TRUE(corvel->wait_for_output("ready\n", std::chrono::seconds(20)));
  // Work left from start-up (the one-time registry job 0.3 s after the last registration) ends.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto [before, threads] = voluntary_switches(corvel->pid());
  EXPECT_GE(threads, 3) << "main, Scheduler and the standard-input reader";
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the window observed
  const auto [after, threads_after] = voluntary_switches(corvel->pid());
  EXPECT_EQ(threads_after, threads);
  // Three threads polling ten times a second would make about 60.
  EXPECT_LE(after - before, 4) << "wake-ups in 2 s of idleness";
  corvel->write("quit\n");
  EXPECT_EQ(corvel->finish().exit_code, 0);
}
