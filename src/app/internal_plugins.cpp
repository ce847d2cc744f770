#include "app/internal_plugins.h"

#include "app/gui_link.h"
#include "bench/bench_plugin.h"
#include "can/can_plugin.h"
#include "device/device_plugin.h"
#include "engine/engine.h"
#include "hbridge/device/hbridge_plugin.h"
#include "j1939/service/j1939_plugin.h"
#include "ravuzo/service/ravuzo_plugin.h"

namespace corvel::app {

namespace {

class InternalPluginList final : public Plugin {
public:
  std::string name() const override { return "internal plugins"; }
  std::vector<PluginPtr> probe_plugins(Engine&) override {
    // Device providers, device simulator, CAN bus, J1939, firmware loader, GUI, H-bridge — in that
    // order as each subsystem lands — and the bench of simulated devices last.
    return {device::make_device_plugin(), device::make_simulator_plugin(), can::make_can_plugin(),
            j1939::make_j1939_plugin(), ravuzo::make_ravuzo_plugin(), make_gui_plugin(),
            hbridge::make_hbridge_plugin(), bench::make_bench_plugin()};
  }
  // Its plug-ins are added; the list itself has nothing more to do.
  bool invalidate(Engine&) override { return true; }
};

class ExternalPluginProber final : public Plugin {
public:
  std::string name() const override { return "external plugins"; }
  // A packaged build loads no external plug-ins.
  bool invalidate(Engine&) override { return true; }
};

}  // namespace

PluginPtr make_internal_plugin_list() { return std::make_shared<InternalPluginList>(); }
PluginPtr make_external_plugin_prober() { return std::make_shared<ExternalPluginProber>(); }

}  // namespace corvel::app
