/*
 * Supplies the plug-in "ravuzo", which creates the loader service and adds it to the engine at the
 * Register stage and ignores every other lifecycle stage.
 */
#include "ravuzo/service/ravuzo_plugin.h"

#include "engine/engine.h"
#include "ravuzo/service/ravuzo_service.h"

namespace corvel::ravuzo {

namespace {

class RAVuzoPlugin final : public Plugin {
public:
  std::string name() const override { return "ravuzo"; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    if (stage != EngineLifecycle::Register) return;
    engine.add_service("ravuzo", RAVuzoService::create(engine));
  }
};

}  // namespace

PluginPtr make_ravuzo_plugin() { return std::make_shared<RAVuzoPlugin>(); }

}  // namespace corvel::ravuzo
