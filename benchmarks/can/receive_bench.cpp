// The receive path of the CAN bus service: frames from the adapter layer's reader thread through
// the receive handler (counting, optional trace writing, queueing `can_rx`) to one listener on the
// delivering thread, in frames per second.
//
//   BM_VirtualBusToListener/<trace>  a peer virtual bus sends, the service's reader receives, this
//                                    thread delivers the signals; trace 0 none, 1 a .blf file
//   BM_ReceiveHandler/<trace>        the handler called directly on this thread, then delivery:
//                                    the service's own share of the cost
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "can/can_bus.h"
#include "can/signals.h"
#include "canio/canio.h"
#include "engine/engine.h"
#include "support/process.h"

using namespace corvel;

namespace {

constexpr int batch = 10000;

struct Rig {
  corvel::testing::TempDir dir;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<can::CanBus> bus;
  int64_t delivered = 0;
  SignalConnection listening;

  explicit Rig(bool trace) {
    EngineConfig config;
    config.settings_file = dir.path() + "/Corvel.cfg";
    engine = std::make_unique<Engine>(std::move(config));
    bus = can::CanBus::create(*engine, "can/0");
    bus->set_attr("can_interface", Value("virtual"));
    bus->set_attr("can_channel", Value("bench"));
    engine->add_service("can", bus);
    listening = engine->listen(can::can_rx, this, [this](const std::string&, const canio::Message&) { ++delivered; });
    engine->signals().process_queue();
    if (trace) bus->start_trace(dir.path() + "/bench.blf");
  }
  ~Rig() {
    bus->service_shutdown(HookArgs{});
    listening.disconnect();
    engine.reset();
  }
  // Delivers until `target` frames reached the listener; yields while the queue is empty so a
  // busy machine's cores go to the reader thread rather than to spinning here.
  void deliver_until(int64_t target) {
    while (delivered < target)
      if (!engine->signals().process_queue()) std::this_thread::yield();
  }
};

canio::Message sample() {
  canio::Message m;
  m.arbitration_id = 0x18FEF100;
  m.is_extended_id = true;
  m.dlc = 8;
  m.channel = "bench";
  return m;
}

void BM_VirtualBusToListener(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  rig.bus->open_can();
  if (!rig.bus->wait_connected(std::chrono::seconds(10))) {
    state.SkipWithError("cannot open the virtual bus");
    return;
  }
  auto peer = canio::open_bus("virtual", "bench", 0);
  auto frame = sample();
  int64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      frame.data[0] = static_cast<uint8_t>(i);
      peer->send(frame);
      if ((i & 255) == 255) rig.engine->signals().process_queue();
    }
    target += batch;
    rig.deliver_until(target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_VirtualBusToListener)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReceiveHandler(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  auto frame = sample();
  const std::string info = "virtual bench";
  int64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      frame.data[0] = static_cast<uint8_t>(i);
      rig.bus->receive(frame, info);
    }
    target += batch;
    rig.deliver_until(target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ReceiveHandler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
