/*
 * Supplies the J1939 plug-in, which the engine drives through its lifecycle stages. At Register it
 * creates and adds the service, at Postboot it lets the active J1939 service register its choice
 * sheet, and at Preshutdown it calls the shutdown hook; probing yields the memory-access plug-in.
 */
#include "j1939/service/j1939_plugin.h"

#include "engine/engine.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/memaccess_plugin.h"

namespace corvel::j1939 {

namespace {

class J1939Plugin final : public Plugin {
public:
  std::string name() const override { return "j1939"; }

  std::vector<PluginPtr> probe_plugins(Engine&) override { return {make_memaccess_plugin()}; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    switch (stage) {
      case EngineLifecycle::Register:
        engine.add_service(J1939::domain, J1939::create(engine));
        break;
      case EngineLifecycle::Postboot:
        if (auto service = std::dynamic_pointer_cast<J1939>(engine.active_service(J1939::domain)))
          service->register_choice_sheet();
        break;
      case EngineLifecycle::Preshutdown:
        // Whatever service is active in the domain gets the hook, with no cast to J1939.
        if (auto service = engine.active_service(J1939::domain)) service->service_shutdown(HookArgs{});
        break;
      default:
        break;
    }
  }
};

}  // namespace

PluginPtr make_j1939_plugin() { return std::make_shared<J1939Plugin>(); }

}  // namespace corvel::j1939
