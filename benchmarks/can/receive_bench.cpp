// The receive path of the CAN bus service: frames from the adapter layer's reader thread through
// the receive handler (counting, optional trace writing, queueing `can_rx`) to the listeners on
// the delivering thread, in frames per second.
//
//   BM_VirtualBusToListener/trace:T/buses:B/listeners:L
//       A sender thread of its own sends through peer virtual buses (one per bus, taking turns);
//       each service's reader thread receives; this thread delivers the signals to L listeners.
//       The sender only ever runs one batch ahead of delivery, so the figure is the rate at which
//       frames get through the receive path: trace 0 none, 1 a .blf file per bus; two buses; four
//       listeners.
//   BM_ReceiveHandler/<trace>
//       The handler called directly on this thread, then delivery: the service's own share of the
//       cost, with no reader thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "can/can_bus.h"
#include "can/signals.h"
#include "support/can_bench_rig.h"

using namespace corvel;

namespace {

constexpr int batch = 10000;

struct Rig {
  bench::BenchEngine engine;
  std::vector<std::shared_ptr<can::CanBus>> buses;
  std::vector<int64_t> delivered;  // per listener; each sees every frame
  std::vector<SignalConnection> listening;

  Rig(bool trace, int bus_count = 1, int listener_count = 1) : delivered(static_cast<std::size_t>(listener_count)) {
    for (int b = 0; b < bus_count; ++b) {
      auto bus = can::CanBus::create(*engine, "can/" + std::to_string(b));
      bus->set_attr("can_interface", Value("virtual"));
      bus->set_attr("can_channel", Value(channel(b)));
      engine->add_service("can", bus);
      buses.push_back(bus);
    }
    for (auto& count : delivered)
      listening.push_back(
          engine->listen(can::can_rx, &count, [&count](const std::string&, const canio::Message&) { ++count; }));
    engine->signals().process_queue();
    if (trace)
      for (int b = 0; b < bus_count; ++b)
        buses[static_cast<std::size_t>(b)]->start_trace(engine.dir() + "/bench" + std::to_string(b) + ".blf");
  }
  ~Rig() {
    for (auto& bus : buses) bus->service_shutdown(HookArgs{});
    listening.clear();
  }
  static std::string channel(int b) { return "bench" + std::to_string(b); }
  static std::vector<std::string> channels(int count) {
    std::vector<std::string> names;
    for (int b = 0; b < count; ++b) names.push_back(channel(b));
    return names;
  }
  void deliver_until(int64_t target) { bench::deliver_until(*engine, delivered.back(), target); }
};

void BM_VirtualBusToListener(benchmark::State& state) {
  const int bus_count = static_cast<int>(state.range(1));
  Rig rig(state.range(0) != 0, bus_count, static_cast<int>(state.range(2)));
  for (auto& bus : rig.buses)
    if (bus->open_can(); !bus->wait_connected(std::chrono::seconds(10))) {
      state.SkipWithError("cannot open the virtual bus");
      return;
    }
  bench::FrameSender sender(Rig::channels(bus_count));
  int64_t target = 0;
  for (auto _ : state) {
    sender.allow(batch);
    target += batch;
    rig.deliver_until(target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_VirtualBusToListener)
    ->ArgNames({"trace", "buses", "listeners"})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({0, 2, 1})
    ->Args({0, 1, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReceiveHandler(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  auto frame = bench::sample_frame();
  frame.channel = Rig::channel(0);
  const std::string info = "virtual bench0";
  int64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      frame.data[0] = static_cast<uint8_t>(i);
      rig.buses.front()->receive(frame, info);
    }
    target += batch;
    rig.deliver_until(target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ReceiveHandler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
