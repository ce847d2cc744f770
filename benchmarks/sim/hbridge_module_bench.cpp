// Cost of simulated H-bridge modules: one 100 ms cycle of `n` modules on one host (the model
// stepped, three or four status frames per module encoded with the DBC codec and sent on a virtual
// channel that a tool bus receives), driven by a manual clock. The time per cycle divided by
// 100 ms is the share of a core the modules take in real time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "canio/interfaces/virtual_bus.h"
#include "sim/sim_hbridge_module.h"
#include "sim/sim_host.h"

namespace {

using namespace corvel::sim;

void BM_HBridgeModulesCycle(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  corvel::canio::VirtualBus tool("bench_hbridge");
  SimHost host("bench_hbridge", clock);
  for (int i = 0; i < state.range(0); ++i)
    host.add(std::make_shared<SimHBridgeModule>(SimHBridgeModule::Options{
        .name = "hbridge" + std::to_string(i),
        .address = 0x80 + i,
        .seed = static_cast<uint32_t>(i),
        .data_folder = std::filesystem::path(CORVEL_DATA_DIR) / "hbridge"}));
  host.call([] {});
  uint64_t frames = 0;
  for (auto _ : state) {
    clock->advance(0.1 + 1e-6);
    host.call([] {});
    while (tool.recv(std::chrono::seconds(0))) ++frames;
  }
  state.counters["frames/cycle"] = benchmark::Counter(static_cast<double>(frames) / state.iterations());
}
BENCHMARK(BM_HBridgeModulesCycle)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
