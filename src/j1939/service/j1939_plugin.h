#pragma once
// The J1939 plug-in: returns the memory-access plug-in (and later the J1939 panes' plug-in) when
// probed, adds the J1939 service at "j1939/0" to the domain `j1939` at Register (the domain's first
// service, so it becomes active and its commands appear), registers its choice sheet "J1939" at
// Postboot, and at Preshutdown runs the service's shutdown hook (the job stops).
#include "engine/plugin.h"

namespace corvel::j1939 {

PluginPtr make_j1939_plugin();

}  // namespace corvel::j1939
