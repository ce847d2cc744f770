// The H-bridge device's receive path and the `device signals` snapshot, on a real engine.
//
//   BM_ReceiveStatusFrame     one HBSTAT1 frame through the receive handler (sender check, masked
//                             look-up, decode, eight DataSignal updates, `device;data-signal`
//                             queued) and its delivery to one listener
//   BM_DropOtherSender        a frame of another module: the cost of ignoring it
//   BM_DeviceSignalsCommand   the `device signals` line (snapshot of 32 values, 32 lines formatted
//                             and written to the console channel, nobody watching)
#include <benchmark/benchmark.h>

#include "candb/database.h"
#include "canio/message.h"
#include "device/device_commands.h"
#include "device/signals.h"
#include "engine/engine.h"
#include "hbridge/device/hbridge_device.h"
#include "support/process.h"

using namespace corvel;

namespace {

struct Rig {
  corvel::testing::TempDir dir;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<hbridge::HBridgeDevice> device;
  int64_t delivered = 0;
  SignalConnection listening;

  Rig() {
    EngineConfig config;
    config.settings_file = dir.path() + "/Corvel.cfg";
    engine = std::make_unique<Engine>(std::move(config));
    device = std::make_shared<hbridge::HBridgeDevice>(
        *engine, "hbridge", std::filesystem::path(CORVEL_DATA_DIR) / "hbridge" / "58207.dbc");
    engine->add_service("device", device);
    listening = engine->listen(
        device::data_signal, this,
        [this](const std::string&, const device::DataSignalMap& m) { delivered += !m.empty(); });
    engine->signals().process_queue();
  }
  ~Rig() {
    listening.disconnect();
    engine.reset();
  }

  canio::Message status_frame(uint32_t source) const {
    const auto& m = device->database()->message("HBSTAT1");
    canio::Message f;
    f.arbitration_id = (6u << 26) | (m.frame_id() & 0x3FFFF00) | source;
    f.set_payload(m.encode({{"Hbridge1OperStatus", std::string("Forward")},
                            {"Hbridge1LedStat", std::string("green")},
                            {"Hbridge1LimitSw", 0.0},
                            {"Hbridge1Current", 12.5},
                            {"Hbridge2OperStatus", std::string("Coast")},
                            {"Hbridge2LedStat", std::string("off")},
                            {"Hbridge2LimitSw", 1.0},
                            {"Hbridge2Current", 0.0}}));
    return f;
  }
};

void BM_ReceiveStatusFrame(benchmark::State& state) {
  Rig rig;
  const auto frame = rig.status_frame(0xD0);
  for (auto _ : state) {
    rig.device->receive(frame);
    rig.engine->signals().process_queue();
  }
  if (rig.delivered != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("updates lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveStatusFrame);

void BM_DropOtherSender(benchmark::State& state) {
  Rig rig;
  const auto frame = rig.status_frame(0xD1);
  for (auto _ : state) rig.device->receive(frame);
  rig.engine->signals().process_queue();
  if (rig.delivered != 0) state.SkipWithError("decoded a frame of another module");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DropOtherSender);

void BM_DeviceSignalsCommand(benchmark::State& state) {
  Rig rig;
  device::register_device_commands(*rig.engine);
  rig.device->receive(rig.status_frame(0xD0));
  for (auto _ : state) rig.engine->console(".device signals\n");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceSignalsCommand);

}  // namespace
