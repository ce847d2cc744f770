#pragma once
// The program's plug-in lists: the internal list of built-in plug-ins and the prober for external
// extension plug-ins (Corvel loads none: no shared library is ever loaded from anywhere).
#include "engine/plugin.h"

namespace corvel::app {

// Returns the built-in plug-ins in their fixed order when probed; withdraws at Invalidate.
PluginPtr make_internal_plugin_list();
// Returns nothing when probed (external plug-ins are not loaded); withdraws at Invalidate.
PluginPtr make_external_plugin_prober();

}  // namespace corvel::app
