#pragma once
// The device plug-in: at Boot it registers the device commands and restores the active device —
// the stored `activated_device` when that service exists, otherwise a new device of the provider
// named by `preferred_device` ("simulator" by default). At Preshutdown it stores the active
// device's path in `activated_device`.
//
// The simulator plug-in files the simulator's provider and its device information record at
// Register.
#include "engine/plugin.h"

namespace corvel::device {

PluginPtr make_device_plugin();
PluginPtr make_simulator_plugin();

// The Boot step of the device plug-in, on its own for tests.
void restore_active_device(Engine& engine);

}  // namespace corvel::device
