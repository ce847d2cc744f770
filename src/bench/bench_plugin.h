#pragma once
// The bench plug-in: simulated devices on virtual CAN channels inside the running program, driven
// by the `bench` commands (bench_commands.h). The bench lives as long as the engine and is emptied
// before shutdown, so no simulated device sends while the services close.
#include "engine/plugin.h"

namespace corvel::bench {

PluginPtr make_bench_plugin();

}  // namespace corvel::bench
