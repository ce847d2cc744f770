// How long main-thread work queued on another thread waits for the GUI thread when the GUI was
// idle (its 2 ms timer stopped): a main-thread job, a signal to a listener, and
// Engine::call_in_main_thread. Each sample starts from an idle pump; reported per sample (manual
// time) with the worst one as a counter. The goal is under 5 ms. A last case floods the console
// pane with 10 000 lines per second and measures the same hop meanwhile.
//
// Needs a display: without one the program starts itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "gui/gui_plugin.h"
#include "gui/main_job_pump.h"
#include "gui/main_thread.h"
#include "gui/wx_corv.h"

namespace {

using Clock = std::chrono::steady_clock;

corvel::Engine* g_engine = nullptr;

bool pump_ticking() {
  bool ticking = true;
  corvel::gui::call_in_main_thread_and_wait([&] { ticking = corvel::gui::wxCorv::get()->pump().ticking(); });
  return ticking;
}

// Waits until the GUI's timer has stopped, so the sample measures the wake-up from idle.
void wait_idle() {
  while (pump_ticking()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// FROM_IDLE samples the wake-up of an idle GUI; UNDER_LOAD samples while something keeps it busy,
// 5 ms apart.
enum class Sample { FROM_IDLE, UNDER_LOAD };

template <class Post>
void measure(benchmark::State& state, Post post, Sample sample = Sample::FROM_IDLE) {
  double worst = 0.0;
  for (auto _ : state) {
    if (sample == Sample::FROM_IDLE) wait_idle();
    std::promise<Clock::time_point> ran;
    auto done = ran.get_future();
    const auto start = Clock::now();
    post([&ran] { ran.set_value(Clock::now()); });
    const double seconds = std::chrono::duration<double>(done.get() - start).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
    if (sample == Sample::UNDER_LOAD) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  state.counters["worst_ms"] = worst * 1e3;
}

void call_in_main_thread(std::function<void()> fn) {
  g_engine->call_in_main_thread(std::move(fn));
}

void BM_MainThreadJob(benchmark::State& state) {
  measure(state, [](std::function<void()> fn) {
    g_engine->add_job(std::move(fn), std::nullopt, 0.0, 1, corvel::JobThread::Main);
  });
}
BENCHMARK(BM_MainThreadJob)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

const corvel::SignalType<int64_t> ping{"bench;ping"};

void BM_SignalToGuiListener(benchmark::State& state) {
  std::mutex lock;
  std::function<void()> pending;
  auto listening = g_engine->root().listen(ping, nullptr, [&](const std::string&, int64_t) {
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
    g_engine->root().emit(ping, int64_t{1});
  });
}
BENCHMARK(BM_SignalToGuiListener)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_EngineCallInMainThread(benchmark::State& state) {
  measure(state, call_in_main_thread);
}
BENCHMARK(BM_EngineCallInMainThread)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The same hop while the console pane is flooded with 10 000 lines per second (10 lines every
// millisecond from another thread, as a busy timer would print them): the GUI must keep answering.
void BM_CallInMainThreadDuringConsoleFlood(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> lines{0};
  std::thread flood([&] {
    auto next = Clock::now();
    while (!stop.load()) {
      for (int i = 0; i < 10; ++i) g_engine->console_channel().send("flood line " + std::to_string(lines++));
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
  const auto begin = Clock::now();
  measure(state, call_in_main_thread, Sample::UNDER_LOAD);
  stop = true;
  flood.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  state.counters["lines_per_s"] = static_cast<double>(lines.load()) / elapsed;
}
BENCHMARK(BM_CallInMainThreadDuringConsoleFlood)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// The same with the flood printed by console timers, as a user would make one: five timers, each
// running `echo` every millisecond (the echoed line and its output: about 10 000 lines a second).
void BM_CallInMainThreadDuringTimerFlood(benchmark::State& state) {
  std::atomic<int64_t> lines{0};
  auto token = g_engine->console_channel().watch([&](std::string_view) { ++lines; });
  for (int i = 1; i <= 5; ++i) g_engine->root()(fmt::format("timer{} 0 0.001 echo timer flood line {}\n", i, i));
  const auto begin = Clock::now();
  measure(state, call_in_main_thread, Sample::UNDER_LOAD);
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  g_engine->root()("timer* off\n");
  g_engine->console_channel().unwatch(token);
  state.counters["lines_per_s"] = static_cast<double>(lines.load()) / elapsed;
}
BENCHMARK(BM_CallInMainThreadDuringTimerFlood)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// Runs the benchmarks on a thread of their own once the engine has reached its event loop.
class BenchPlugin final : public corvel::Plugin {
public:
  BenchPlugin(int argc, char** argv) : m_argc(argc), m_argv(argv) {}
  ~BenchPlugin() override {
    if (m_runner.joinable()) m_runner.join();
  }
  std::string name() const override { return "gui latency bench"; }
  void engine_stage(corvel::Engine& engine, corvel::EngineLifecycle stage) override {
    if (stage != corvel::EngineLifecycle::Mainloop) return;
    m_runner = std::thread([this, &engine] {
      bool started = corvel::gui::call_in_main_thread_and_wait([] {}, std::chrono::seconds(30));
      if (started) {
        g_engine = &engine;
        benchmark::Initialize(&m_argc, m_argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
      }
      engine.root()("quit\n");
    });
  }

private:
  int m_argc;
  char** m_argv;
  std::thread m_runner;
};

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if ((!display || !*display) && !std::getenv("CORVEL_BENCH_XVFB")) {
    setenv("CORVEL_BENCH_XVFB", "1", 1);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1280x800x24"), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  // A profile of its own, so the bench neither reads nor writes the user's.
  auto home = std::filesystem::temp_directory_path() / ("corvel-gui-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("CORVEL_GUI_TEST", "1", 1);
  {
    corvel::EngineConfig config;
    config.settings_file = home / ".config" / "Corvel" / "Corvel.cfg";
    corvel::Engine engine(std::move(config));
    engine.add_plugin(corvel::gui::make_gui_plugin());
    engine.add_plugin(std::make_shared<BenchPlugin>(argc, argv));
    engine.run(true);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
