// One whole memory read against the simulated memory server on a virtual channel, as a bare tool
// speaks it (no J1939 service): DM14 read -> DM15 proceed -> DM16 data -> DM15 completed -> DM14
// operation complete. The time per iteration is the simulator's share of a read round trip, the
// floor under what the J1939 service can reach.
#include <benchmark/benchmark.h>

#include <chrono>

#include "canio/interfaces/virtual_bus.h"
#include "j1939/memaccess/dm14.h"
#include "j1939/memaccess/dm15.h"
#include "sim/sim_host.h"
#include "sim/sim_memory_server.h"

namespace {

using namespace corvel;
using namespace std::chrono_literals;

constexpr int SERVER = 128;
constexpr int TOOL = 39;

// The next frame from the server with this PDU format.
canio::Message await(canio::VirtualBus& bus, int pf) {
  for (;;) {
    auto frame = bus.recv(5s);
    if (!frame) throw std::runtime_error("the server did not answer");
    if (((frame->arbitration_id >> 16) & 0xFF) == static_cast<uint32_t>(pf)) return *frame;
  }
}

void BM_MemoryReadRoundTrip(benchmark::State& state) {
  canio::VirtualBus tool("bench_memory_read");
  sim::SimHost host("bench_memory_read");
  auto server = std::make_shared<sim::SimMemoryServer>("server", SERVER);
  server->objects().put(130, 5, {0x34, 0x12});
  host.add(server);
  await(tool, j1939::J1939_PF_ADDRESS_CLAIMED);
  auto dm14 = [](j1939::DM14Command command) {
    return j1939::DM14({.device_address = SERVER,
                        .tool_address = TOOL,
                        .command = command,
                        .pointer = 5,
                        .pointer_extension = 130,
                        .key = 7})
        .to_can_frame();
  };
  const auto read = dm14(j1939::DM14Command::READ);
  const auto close = dm14(j1939::DM14Command::OPERATION_COMPLETE);
  for (auto _ : state) {
    tool.send(read);
    await(tool, j1939::J1939_PF_DM15);
    benchmark::DoNotOptimize(await(tool, j1939::J1939_PF_DM16));
    await(tool, j1939::J1939_PF_DM15);
    tool.send(close);
  }
}
BENCHMARK(BM_MemoryReadRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
