// Kernel hot paths: queueing and delivering signals, and parsing console lines.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "engine/engine.h"

namespace {

// Settings live in a per-process temp folder and are ignored. The clock is passed by address, so
// the caller keeps it alive for as long as the engine exists.
std::unique_ptr<corvel::Engine> make_engine(corvel::ManualClock& clock) {
  corvel::EngineConfig c;
  c.settings_file = std::filesystem::temp_directory_path() / ("corvel-bench-" + std::to_string(::getpid())) / "Corvel.cfg";
  c.ignore_settings = true;
  c.clock = &clock;
  return std::make_unique<corvel::Engine>(std::move(c));
}

const corvel::SignalType<int, double> sample{"bench;sample"};

void BM_SignalEmitAndDeliver(benchmark::State& state) {
  corvel::SignalHub hub;
  int64_t sum = 0;
  auto listening = hub.listen(sample, nullptr, [&](const std::string&, int a, double) { sum += a; });
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The batch is queued first and then delivered in one `process_queue`. With Arg 100 the
    // per-queue cost is spread over 100 signals, while Arg 1 pays it on every one.
    for (int i = 0; i < batch; ++i) hub.emit(sample, "can/0", i, 1.0);
    hub.process_queue();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SignalEmitAndDeliver)->Arg(1)->Arg(100);

void BM_ConsoleLine(benchmark::State& state) {
  corvel::ManualClock clock;
  auto engine = make_engine(clock);
  engine->lifecycle_preboot();
  int64_t count = 0;
  engine->root()
      .console_command("bench")
      .argument("a", corvel::type::whole())
      .option("label", 'l', corvel::type::text())
      .handler([&](corvel::CommandCall& call) { count += call.get<int64_t>("a"); });
  // Each line goes through option and argument parsing: `-l name` fills the text option and `0x10`
  // is read as a whole number, so the handler adds 16.
  for (auto _ : state) engine->console(".bench -l name 0x10\n");
  benchmark::DoNotOptimize(count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleLine);

}  // namespace
