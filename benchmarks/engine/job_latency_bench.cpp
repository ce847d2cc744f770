// How long queued work waits for the scheduler thread when the process was idle: the loop sleeps
// until something is due or queued, so each sample starts with the loop asleep. Reported per
// sample (manual time) with the worst one as a counter; the goal is well under 2 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lets the loop fall asleep before the next sample.
void idle_gap() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

template <class Post>
void measure(benchmark::State& state, Post post) {
  double worst = 0.0;
  for (auto _ : state) {
    idle_gap();
    std::promise<Clock::time_point> ran;
    auto done = ran.get_future();
    const auto start = Clock::now();
    post([&ran] { ran.set_value(Clock::now()); });
    const double seconds = std::chrono::duration<double>(done.get() - start).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_ms"] = worst * 1e3;
}

void BM_PostedToMainJobsPass(benchmark::State& state) {
  corvel::SteadyClock clock;
  corvel::Scheduler scheduler(clock, {}, {});
  std::jthread loop([&](std::stop_token stop) { scheduler.loop(stop); });
  measure(state, [&](std::function<void()> fn) { scheduler.post_main(std::move(fn)); });
  scheduler.set_state("terminate");
}
BENCHMARK(BM_PostedToMainJobsPass)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_JobDueAtOnce(benchmark::State& state) {
  corvel::SteadyClock clock;
  corvel::Scheduler scheduler(clock, {}, {});
  std::jthread loop([&](std::stop_token stop) { scheduler.loop(stop); });
  measure(state, [&](std::function<void()> fn) {
    scheduler.schedule(std::make_shared<corvel::Job>(std::nullopt, std::move(fn), 0.0, 1));
  });
  scheduler.set_state("terminate");
}
BENCHMARK(BM_JobDueAtOnce)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// A signal queued on another thread and delivered by the engine's signal job (a job with a
// predicate, looked at only when a signal is queued).
const corvel::SignalType<int> ping{"bench;ping"};

void BM_SignalToListener(benchmark::State& state) {
  corvel::EngineConfig config;
  config.settings_file =
      std::filesystem::temp_directory_path() / ("corvel-bench-" + std::to_string(::getpid())) / "Corvel.cfg";
  config.ignore_settings = true;
  corvel::Engine engine(std::move(config));
  engine.set_engine_lifecycle(corvel::EngineLifecycle::Boot);
  std::function<void()> pending;
  std::mutex lock;
  auto listening = engine.listen(ping, nullptr, [&](const std::string&, int) {
    std::function<void()> fn;
    {
      std::lock_guard hold(lock);
      fn = std::move(pending);
    }
    if (fn) fn();
  });
  measure(state, [&](std::function<void()> fn) {
    {
      std::lock_guard hold(lock);
      pending = std::move(fn);
    }
    engine.emit(ping, "bench", 1);
  });
  engine.scheduler().set_state("terminate");
}
BENCHMARK(BM_SignalToListener)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
