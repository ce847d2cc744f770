// The J1939 service on a real engine and a virtual bus.
//
//   BM_ReceivePath
//       Frames from a sender thread of its own through a peer virtual bus, the CAN service's reader
//       thread and `can_rx`, the service's decode and dispatch, to one listener of `j1939;pdu_rx`
//       on this (the delivering) thread, in frames per second. The sender runs at most one batch
//       ahead of delivery.
//   BM_Dispatch
//       The service's share alone: received frames handed to its `can_rx` handler on this thread,
//       then `j1939;pdu_rx` delivered to one listener.
//   BM_MemoryReadRoundTrip
//       One `memaccess_request` READ against the simulated memory server, from queueing to the
//       result on the memory-read channel, with the engine running as in console mode (the
//       scheduler thread runs the 5 ms job and delivers signals). Each repetition is one read; the
//       median of the repetitions is the figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "can/can_plugin.h"
#include "can/signals.h"
#include "canio/canio.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "j1939/service/j1939_plugin.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/j1939_signals.h"
#include "sim/sim_host.h"
#include "sim/sim_memory_server.h"
#include "support/process.h"

using namespace corvel;

namespace {

constexpr int batch = 10000;

struct Rig {
  corvel::testing::TempDir dir;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<j1939::J1939> service;
  int64_t delivered = 0;
  SignalConnection listening;

  Rig(const std::string& channel, EngineLifecycle stage) {
    EngineConfig config;
    config.settings_file = dir.path() + "/Corvel.cfg";
    engine = std::make_unique<Engine>(std::move(config));
    engine->settings().write_persistent("can/0", "can_interface", Value("virtual"));
    engine->settings().write_persistent("can/0", "can_channel", Value(channel));
    engine->add_plugin(can::make_can_plugin());
    engine->add_plugin(j1939::make_j1939_plugin());
    engine->set_engine_lifecycle(stage);
    service = std::dynamic_pointer_cast<j1939::J1939>(engine->active_service("j1939"));
    listening = engine->listen(j1939::j1939_pdu_rx, this, [this](const std::string&, const j1939::PDU&) { ++delivered; });
    engine->console(".can0\n.can start\n");
  }
  ~Rig() {
    for (const auto& s : engine->services("can")) s->service_shutdown(HookArgs{});
    listening.disconnect();
    if (engine->booted()) engine->request_shutdown();
    service.reset();
    engine.reset();
  }
  void deliver_until(int64_t target) {
    while (delivered < target)
      if (!engine->signals().process_queue()) std::this_thread::yield();
  }
};

canio::Message sample() {
  canio::Message m;
  m.arbitration_id = 0x18FEF100;  // a PDU2 broadcast, as most traffic is
  m.is_extended_id = true;
  m.dlc = 8;
  return m;
}

class Sender {
public:
  explicit Sender(const std::string& channel) : m_peer(canio::open_bus("virtual", channel, 0)) {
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
      m_peer->send(frame);
      ++sent;
    }
  }

  std::unique_ptr<canio::Bus> m_peer;
  std::atomic<int64_t> m_allowed{0};
  std::jthread m_thread;  // last: starts once the peer exists
};

void BM_ReceivePath(benchmark::State& state) {
  Rig rig("bench_j1939_rx", EngineLifecycle::PreBoot);
  rig.deliver_until(0);
  while (!rig.service->connected()) rig.engine->signals().process_queue();
  Sender sender("bench_j1939_rx");
  int64_t target = 0;
  for (auto _ : state) {
    sender.allow(batch);
    target += batch;
    rig.deliver_until(target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ReceivePath)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Dispatch(benchmark::State& state) {
  Rig rig("bench_j1939_dispatch", EngineLifecycle::PreBoot);
  while (!rig.service->connected()) rig.engine->signals().process_queue();
  auto frame = sample();
  int64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      frame.data[0] = static_cast<uint8_t>(i);
      rig.service->receive_frame(frame);
    }
    target += batch;
    rig.deliver_until(target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Dispatch)->Unit(benchmark::kMillisecond);

void BM_MemoryReadRoundTrip(benchmark::State& state) {
  static const std::string channel = "bench_j1939_memory_read";
  sim::SimHost host(channel);
  auto server = std::make_shared<sim::SimMemoryServer>("server", 128);
  server->objects().put(130, 5, {0x34, 0x12});
  host.add(server);
  Rig rig(channel, EngineLifecycle::Boot);  // the scheduler thread runs jobs and delivers signals
  while (!rig.service->connected()) std::this_thread::yield();

  std::mutex lock;
  std::condition_variable arrived;
  int64_t results = 0;
  auto read_channel = rig.service->ma_read_channel();
  const WatchToken token = read_channel->watch([&](std::string_view) {
    std::lock_guard guard(lock);
    ++results;
    arrived.notify_all();
  });
  const j1939::MemoryAccess read{.device_address = 128, .operation = j1939::DM14Command::READ, .space = 130, .object = 5};
  for (auto _ : state) {
    std::unique_lock guard(lock);
    const int64_t before = results;
    rig.service->memaccess_request(read);
    if (!arrived.wait_for(guard, std::chrono::seconds(5), [&] { return results > before; })) {
      state.SkipWithError("no result within 5 s");
      break;
    }
  }
  read_channel->unwatch(token);
}
BENCHMARK(BM_MemoryReadRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(200)
    ->ReportAggregatesOnly();

}  // namespace
