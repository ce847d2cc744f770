/*
 * Provides the device and simulator plug-ins and the Boot-time restoration of the active device.
 * The device plug-in registers the commands and restores the device at Boot, and at Preshutdown it
 * saves the active device's path as the root attribute activated_device. The simulator plug-in
 * files, at Register, a provider that builds SimulatorDevice together with its information record.
 */
#include "device/device_plugin.h"

#include <spdlog/spdlog.h>

#include "device/device_commands.h"
#include "device/device_info.h"
#include "device/simulator_device.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel::device {

namespace {

class DevicePlugin final : public Plugin {
 public:
  std::string name() const override { return "device"; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    switch (stage) {
      case EngineLifecycle::Boot:
        register_device_commands(engine);
        restore_active_device(engine);
        break;
      case EngineLifecycle::Preshutdown:
        // Stored as a path so that the next Boot can reactivate the same service.
        if (auto active = engine.active_service("device"))
          engine.root().set_attr("activated_device", active->path());
        break;
      default:
        break;
    }
  }
};

class SimulatorPlugin final : public Plugin {
 public:
  std::string name() const override { return "simulator"; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    if (stage != EngineLifecycle::Register) return;
    engine.register_object(
        std::string(device_provider_prefix) + "simulator",
        std::make_shared<ServiceProvider>(
            "SimulatorDevice",
            [](Engine& e, const std::string& path, const ProviderChoices& choices) -> ServicePtr {
              return std::make_shared<SimulatorDevice>(e, path, choices);
            }));
    // The default label "simulator" reaches the device through its choices unless `device add -l`
    // overrides it.
    engine.register_object(std::string(device_info_prefix) + "simulator_info",
                           std::make_shared<DeviceInfo>(DeviceInfoFields{
                               .provider = "provider/device/simulator",
                               .friendly_name = "Simulator",
                               .extended_info = "Virtual device for testing purposes",
                               .priority = -1,
                               .family = "",
                               .family_priority = 0,
                               .choices = {{"label", Value("simulator")}},
                           }));
  }
};

}  // namespace

void restore_active_device(Engine& engine) {
  Context& root = engine.root();
  // An empty or non-text setting means that no device was stored.
  const Value stored = root.setting(Value::Kind::Text, "activated_device", Value());
  if (stored.is_text() && !stored.as_text().empty()) {
    try {
      engine.activate_service_path("device", stored.as_text());
    } catch (const ValueError&) {
      // The stored device is gone (removed, or its data files are missing): start afresh.
    }
  }
  // Also reached when the stored path could not be activated, so a missing device falls back to
  // the preferred one.
  if (engine.active_service("device")) return;
  const std::string preferred = root.setting<std::string>("preferred_device", "simulator");
  // The name is spliced into a command line, so anything but one plain word is rejected and logged
  // instead.
  if (!plain_name(preferred)) {
    engine.log().error("preferred_device '{}' names no device provider", preferred);
    return;
  }
  root(".service device start " + preferred);
}

PluginPtr make_device_plugin() {
  return std::make_shared<DevicePlugin>();
}
PluginPtr make_simulator_plugin() {
  return std::make_shared<SimulatorPlugin>();
}

}  // namespace corvel::device
