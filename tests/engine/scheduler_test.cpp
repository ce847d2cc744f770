// The scheduler and its jobs, console functions (timers) and their names. The clock is driven by
// hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/scheduler.h"
#include "engine/test_engine.h"

using namespace corvel;
using corvel::testing::TestEngine;

TEST(Scheduler, RunsJobsAnIntervalAfterEachRunAndDropsFinishedOnes) {
  ManualClock clock;
  Scheduler s(clock, {}, {});
  int runs = 0;
  // With interval 0.5 and a run limit of 3, the job is not due at time 0 and runs at 0.5, 1.0 and
  // 1.5. After the third run, find no longer returns it.
  auto job = s.schedule(std::make_shared<Job>("j", [&] { ++runs; }, 0.5, 3));
  s.run_pass(JobClass::Both);
  EXPECT_EQ(runs, 0) << "not due before one interval";
  for (int i = 1; i <= 3; ++i) {
    clock.advance(0.5);
    s.run_pass(JobClass::Both);
    EXPECT_EQ(runs, i);
  }
  EXPECT_EQ(s.find(std::string("j")), nullptr);
  // A further second of clock time runs nothing, because the finished job has already been
  // dropped.
  clock.advance(1.0);
  s.run_pass(JobClass::Both);
  EXPECT_EQ(runs, 3);
}

TEST(Scheduler, DuplicatesCancelPredicatesAndClasses) {
  ManualClock clock;
  std::vector<std::string> printed;
  // The third constructor argument receives the scheduler's printed messages, so the duplicate
  // warning can be checked.
  Scheduler s(clock, {}, [&](const std::string& t) { printed.push_back(t); });
  int a = 0, b = 0, main_runs = 0;
  bool allowed = false;
  auto first = s.schedule(std::make_shared<Job>("dup", [&] { ++a; }, 1.0));
  // A second job under a taken name is not added. schedule returns the job already held and prints
  // a warning.
  auto second = s.schedule(std::make_shared<Job>("dup", [&] { ++b; }, 1.0));
  EXPECT_EQ(second, first);
  EXPECT_EQ(printed, std::vector<std::string>{"Duplicate job dup"});
  // This gated job uses no run limit and the default thread. It runs only on a pass where its
  // predicate returns true.
  s.schedule(std::make_shared<Job>("gated", [&] { ++b; }, 1.0, std::nullopt, JobThread::Default, [&] { return allowed; }));
  s.schedule(std::make_shared<Job>("main", [&] { ++main_runs; }, 1.0, std::nullopt, JobThread::Main));
  clock.advance(1.0);
  // A default pass skips the gated job, whose predicate is false, and the main-thread job. It runs
  // only the plain default job, which is due at 1.0.
  s.run_pass(JobClass::Default);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0) << "predicate false";
  EXPECT_EQ(main_runs, 0) << "main-thread job not in a default pass";
  allowed = true;
  // After cancel, the job no longer runs on later passes and can no longer be found by name.
  first->cancel();
  // A Both pass runs default and main-thread jobs. The gated job is still due from the last
  // interval, so it runs now that allowed is true.
  s.run_pass(JobClass::Both);
  EXPECT_EQ(b, 1) << "runs on the first pass after the predicate turns true";
  EXPECT_EQ(main_runs, 1);
  clock.advance(1.0);
  s.run_pass(JobClass::Both);
  EXPECT_EQ(a, 1) << "cancelled";
  EXPECT_EQ(s.find(std::string("dup")), nullptr);
}

TEST(Scheduler, SleepsUntilTheNextDueJobAndNeverPollsAFalsePredicate) {
  ManualClock clock;
  Scheduler s(clock, {}, {});
  // next_wake gives infinity when nothing is scheduled, so the loop sleeps until something wakes
  // it.
  EXPECT_TRUE(std::isinf(s.next_wake(clock.now()))) << "nothing scheduled: sleep until woken";
  int checks = 0;
  bool ready = false;
  s.schedule(std::make_shared<Job>("gated", [] {}, 0.001, std::nullopt, JobThread::Default, [&] {
    ++checks;
    return ready;
  }));
  EXPECT_DOUBLE_EQ(s.next_wake(clock.now()), clock.now() + 0.001) << "its time has not come yet";
  clock.advance(0.01);
  // At 0.01 the gated job is past due. The pass asks its predicate once, gets false and does not
  // run it.
  s.run_pass(JobClass::Both);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(std::isinf(s.next_wake(clock.now()))) << "a false predicate waits for a wake-up, not the clock";
  // A plain job 5 seconds ahead is due by the clock, so next_wake returns its time.
  s.schedule(std::make_shared<Job>("later", [] {}, 5.0));
  EXPECT_DOUBLE_EQ(s.next_wake(clock.now()), clock.now() + 5.0);
  // Posted main-thread work makes next_wake return the current time, ahead of any timed job.
  s.post_main([] {});
  EXPECT_EQ(s.next_wake(clock.now()), clock.now()) << "posted work is due at once";
}

TEST(Scheduler, AWakeUpRunsAJobWhosePredicateTurnedTrue) {
  SteadyClock clock;
  Scheduler s(clock, {}, {});
  std::atomic<bool> ready{false};
  std::promise<void> ran;
  s.schedule(std::make_shared<Job>("gated", [&] { ran.set_value(); }, 0.0, 1, JobThread::Default,
                                   [&] { return ready.load(); }));
  // The loop runs on its own thread. Setting ready alone does not run the job, because a false
  // predicate leaves the loop waiting for a wake-up rather than a time, so wake() makes it check
  // again.
  std::jthread loop([&](std::stop_token stop) { s.loop(stop); });
  ready = true;
  s.wake();
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The state becomes "terminate" before the jthread goes out of scope, requests a stop and joins.
  s.set_state("terminate");
}

TEST(ConsoleFunction, ExpandsPlaceholders) {
  // {index} and {remaining} take the two numbers, and a doubled brace gives one literal brace. Any
  // other name in braces throws ValueError.
  EXPECT_EQ(expand_placeholders("echo {index}/{remaining} {{x}}", 2, 1), "echo 2/1 {x}");
  EXPECT_THROW(expand_placeholders("echo {other}", 1, 0), ValueError);
}

TEST(Engine, TimerNamesTakeTheFirstFreeNumber) {
  TestEngine e;
  e->set_timer("echo a\n", std::nullopt);
  e->set_timer("echo b\n", "timer3");
  // One unnamed timer exists and timer3 is taken by name, so the first free number for this timer
  // is 2.
  auto t = e->set_timer("echo c\n", std::nullopt);
  EXPECT_EQ(t->job_name(), std::optional<std::string>("timer2"));
  // A given name gets the "timer" prefix, so "x" becomes "timerx".
  EXPECT_EQ(e->set_timer("echo d\n", "x")->job_name(), std::optional<std::string>("timerx"));
}
