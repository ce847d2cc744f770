#pragma once
// The CAN plug-in: sets the engine feature 'can' at CLI, registers 'can-enabled' and the CAN
// console commands at Register, and at Preshutdown runs the active bus's shutdown hook (which
// closes it and finishes a running trace).
#include "engine/plugin.h"

namespace corvel::can {

PluginPtr make_can_plugin();

}  // namespace corvel::can
