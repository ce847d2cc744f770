// Bus frames from outside through the H-bridge device's receive handler. The input is cut into
// frames of 13 bytes (identifier, little-endian, 4 bytes; DLC; 8 data bytes). Whatever comes, the
// handler must not fail, must decode only frames of the module's address, and every update it
// reports must belong to one message of the module.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "canio/message.h"
#include "device/signals.h"
#include "engine/engine.h"
#include "hbridge/device/hbridge_device.h"

using namespace corvel;

namespace {

struct Rig {
  std::unique_ptr<Engine> engine;
  std::shared_ptr<hbridge::HBridgeDevice> device;
  SignalConnection listening;
  uint32_t last_id = 0;

  Rig() {
    EngineConfig config;
    config.ignore_settings = true;
    config.settings_file = "/dev/null";
    engine = std::make_unique<Engine>(std::move(config));
    device = std::make_shared<hbridge::HBridgeDevice>(*engine, "hbridge");
    engine->add_service("device", device);
    listening = engine->listen(device::data_signal, this,
                               [this](const std::string&, const device::DataSignalMap& updated) {
                                 if ((last_id & 0xFF) != 0xD0) std::abort();
                                 std::string message;
                                 for (const auto& [name, signal] : updated) {
                                   const std::string prefix = name.substr(0, name.find('.'));
                                   if (!message.empty() && prefix != message) std::abort();
                                   message = prefix;
                                 }
                               });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  for (size_t at = 0; at + 13 <= size; at += 13) {
    canio::Message frame;
    frame.arbitration_id = (uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 |
                            uint32_t{data[at + 2]} << 16 | uint32_t{data[at + 3]} << 24) &
                           0x1FFFFFFF;
    frame.dlc = static_cast<uint8_t>(data[at + 4] % 9);
    frame.is_rx = (data[at + 4] & 0x80) == 0;
    for (int i = 0; i < 8; ++i) frame.data[i] = data[at + 5 + i];
    rig.last_id = frame.arbitration_id;
    rig.device->receive(frame);
    rig.engine->signals().process_queue();
  }
  return 0;
}
