/*
 * Hooks the CAN service into the engine's stages. At CLI it sets the feature, at Register it adds
 * 'can-enabled' and the commands, and at Preshutdown it runs the active 'can' service's shutdown
 * hook. Every other stage is ignored.
 */
#include "can/can_plugin.h"

#include "can/can_bus.h"
#include "can/can_commands.h"
#include "engine/engine.h"

namespace corvel::can {

namespace {

class CanPlugin final : public Plugin {
public:
  std::string name() const override { return "can"; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    switch (stage) {
      case EngineLifecycle::CLI:
        // The adapter layer is linked in, so it is always available.
        engine.set_feature("can");
        break;
      case EngineLifecycle::Register:
        engine.register_object("can-enabled", std::make_shared<BoxedValue>(Value(true)));
        register_can_commands(engine);
        break;
      case EngineLifecycle::Preshutdown:
        // Nothing to shut down when no 'can' service is active.
        if (auto bus = engine.active_service("can")) bus->service_shutdown(HookArgs{});
        break;
      default:
        break;
    }
  }
};

}  // namespace

PluginPtr make_can_plugin() { return std::make_shared<CanPlugin>(); }

}  // namespace corvel::can
