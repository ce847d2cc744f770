/*
 * Provides the bench plug-in: one Bench is made with the plug-in, handed to the bench commands
 * when the engine reaches its Register stage, and stopped at Preshutdown.
 */
#include "bench/bench_plugin.h"

#include <memory>

#include "bench/bench.h"
#include "bench/bench_commands.h"
#include "engine/engine.h"

namespace corvel::bench {

namespace {

class BenchPlugin final : public Plugin {
 public:
  std::string name() const override { return "bench"; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    switch (stage) {
      case EngineLifecycle::Register:
        register_bench_commands(engine, m_bench);
        break;
      case EngineLifecycle::Preshutdown:
        // Stops the shared bench before the engine's services shut down.
        m_bench->stop();
        break;
      default:
        break;
    }
  }

 private:
  std::shared_ptr<Bench> m_bench = std::make_shared<Bench>();
};

}  // namespace

PluginPtr make_bench_plugin() {
  return std::make_shared<BenchPlugin>();
}

}  // namespace corvel::bench
