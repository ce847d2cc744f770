/*
 * Registers the H-bridge device type with the engine and ties the control sender to the engine's
 * lifecycle. At Register it adds the device provider, the "58207" device description, the single
 * ControlSender and the console commands; at PreBoot it restarts the devices recorded in the
 * profile; at Preshutdown it ends the cyclic frame. The sender is created in Register and shared
 * with the commands, so later stages act on it only if Register has run.
 */
#include "hbridge/device/hbridge_plugin.h"

#include <spdlog/spdlog.h>

#include "device/device_commands.h"
#include "device/device_info.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "hbridge/device/control_sender.h"
#include "hbridge/device/hbridge_commands.h"
#include "hbridge/device/hbridge_device.h"

namespace corvel::hbridge {

namespace {

class HBridgePlugin final : public Plugin {
 public:
  std::string name() const override { return "hbridge"; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    switch (stage) {
      case EngineLifecycle::Register:
        register_entries(engine);
        break;
      case EngineLifecycle::PreBoot:
        restart_saved_devices(engine);
        break;
      case EngineLifecycle::Preshutdown:
        // Guarded because the sender exists only after the Register stage.
        if (m_sender) m_sender->stop();
        break;
      default:
        break;
    }
  }

 private:
  void register_entries(Engine& engine) {
    engine.register_object(
        std::string(device::device_provider_prefix) + "hbridge",
        std::make_shared<ServiceProvider>(
            "HBridgeDevice",
            [](Engine& e, const std::string& path, const ProviderChoices&) -> ServicePtr {
              // The record's choices (label, address) are not used: the device has its own.
              return std::make_shared<HBridgeDevice>(e, path);
            }));
    // The description's default address of 208 matches HBridgeDevice::default_address.
    engine.register_object(std::string(device::device_info_prefix) + "58207",
                           std::make_shared<device::DeviceInfo>(device::DeviceInfoFields{
                               .provider = "provider/device/hbridge",
                               .friendly_name = "58207 4-channel H-Bridge",
                               .extended_info = "4x 25 A H-Bridge ouptuts",
                               .priority = 99,
                               .family = "H-Bridge",
                               .family_priority = 99,
                               .choices = {{"label", Value("Hbridge")}, {"address", Value(208)}},
                           }));
    // One sender for the plugin's lifetime; the commands share ownership of it.
    m_sender = std::make_shared<ControlSender>(engine);
    register_hbridge_commands(engine, m_sender);
  }

  static void restart_saved_devices(Engine& engine) {
    // Each profile section starting with "hbridge" is started as a device at that path through the
    // console's service command.
    for (const auto& section : engine.settings().section_startswith("hbridge")) {
      // The section name is pasted into a command line, so a name that is not plain is logged and
      // skipped.
      if (!device::plain_name(section)) {
        engine.log().warn("Profile section '{}' is not restarted as an H-bridge device", section);
        continue;
      }
      engine.root()(".service device start -p " + section + " hbridge");
    }
  }

  std::shared_ptr<ControlSender> m_sender;
};

}  // namespace

// Each call makes a separate plugin, which gets its own sender at its Register stage.
PluginPtr make_hbridge_plugin() {
  return std::make_shared<HBridgePlugin>();
}

}  // namespace corvel::hbridge
