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

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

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
  std::vector<std::shared_ptr<can::CanBus>> buses;
  std::vector<int64_t> delivered;  // per listener; each sees every frame
  std::vector<SignalConnection> listening;

  Rig(bool trace, int bus_count = 1, int listener_count = 1) : delivered(static_cast<std::size_t>(listener_count)) {
    EngineConfig config;
    config.settings_file = dir.path() + "/Corvel.cfg";
    engine = std::make_unique<Engine>(std::move(config));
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
        buses[static_cast<std::size_t>(b)]->start_trace(dir.path() + "/bench" + std::to_string(b) + ".blf");
  }
  ~Rig() {
    for (auto& bus : buses) bus->service_shutdown(HookArgs{});
    listening.clear();
    engine.reset();
  }
  static std::string channel(int b) { return "bench" + std::to_string(b); }
  // Delivers until `target` frames reached every listener; yields while the queue is empty so a
  // busy machine's cores go to the reader threads rather than to spinning here.
  void deliver_until(int64_t target) {
    while (delivered.back() < target)
      if (!engine->signals().process_queue()) std::this_thread::yield();
  }
};

canio::Message sample() {
  canio::Message m;
  m.arbitration_id = 0x18FEF100;
  m.is_extended_id = true;
  m.dlc = 8;
  return m;
}

// Sends through one peer bus per service, taking turns, as many frames as it is allowed to.
class Sender {
public:
  explicit Sender(int bus_count) {
    for (int b = 0; b < bus_count; ++b) m_peers.push_back(canio::open_bus("virtual", Rig::channel(b), 0));
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Sender() {
    m_thread.request_stop();
    m_allowed.fetch_add(1);
    m_allowed.notify_one();
  }
  void allow(int64_t frames) {
    m_allowed.fetch_add(frames);
    m_allowed.notify_one();
  }

private:
  void run(std::stop_token stop) {
    canio::Message frame = sample();
    int64_t sent = 0;
    while (!stop.stop_requested()) {
      const int64_t allowed = m_allowed.load();
      if (sent == allowed) {
        m_allowed.wait(allowed);
        continue;
      }
      frame.data[0] = static_cast<uint8_t>(sent);
      m_peers[static_cast<std::size_t>(sent) % m_peers.size()]->send(frame);
      ++sent;
    }
  }

  std::vector<std::unique_ptr<canio::Bus>> m_peers;
  std::atomic<int64_t> m_allowed{0};
  std::jthread m_thread;  // last: starts once the peers exist
};

void BM_VirtualBusToListener(benchmark::State& state) {
  const int bus_count = static_cast<int>(state.range(1));
  Rig rig(state.range(0) != 0, bus_count, static_cast<int>(state.range(2)));
  for (auto& bus : rig.buses)
    if (!bus->open_can()) {
      state.SkipWithError("cannot open the virtual bus");
      return;
    }
  Sender sender(bus_count);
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
  auto frame = sample();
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
