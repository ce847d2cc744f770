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
//       `memaccess_request` READs against the simulated memory server, one at a time, each from
//       queueing to the result on the memory-read channel, with the engine running as in console
//       mode (the scheduler thread runs the 5 ms job and delivers signals). The time is the mean
//       read; the counters give the median, the 90th percentile and the slowest read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "can/can_plugin.h"
#include "engine/settings.h"
#include "j1939/service/j1939_plugin.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/j1939_signals.h"
#include "sim/sim_host.h"
#include "sim/sim_memory_server.h"
#include "support/can_bench_rig.h"

using namespace corvel;

namespace {

constexpr int batch = 10000;

struct Rig {
  bench::BenchEngine engine;
  std::shared_ptr<j1939::J1939> service;
  int64_t delivered = 0;
  SignalConnection listening;

  Rig(const std::string& channel, EngineLifecycle stage) {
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
  }
  void deliver_until(int64_t target) { bench::deliver_until(*engine, delivered, target); }
};

void BM_ReceivePath(benchmark::State& state) {
  Rig rig("bench_j1939_rx", EngineLifecycle::PreBoot);
  rig.deliver_until(0);
  while (!rig.service->connected()) rig.engine->signals().process_queue();
  bench::FrameSender sender({"bench_j1939_rx"});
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
  auto frame = bench::sample_frame();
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
  host.call([] {});  // the server is up: a DM14 now is heard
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
  std::vector<double> seconds;
  for (auto _ : state) {
    std::unique_lock guard(lock);
    const int64_t before = results;
    const auto start = std::chrono::steady_clock::now();
    rig.service->memaccess_request(read);
    if (!arrived.wait_for(guard, std::chrono::seconds(5), [&] { return results > before; })) {
      state.SkipWithError("no result within 5 s");
      break;
    }
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(seconds.back());
  }
  read_channel->unwatch(token);
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double q) { return seconds[static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1))] * 1e3; };
  state.counters["median_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
  state.counters["max_ms"] = seconds.back() * 1e3;
}
BENCHMARK(BM_MemoryReadRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
