#pragma once
// The firmware loader plug-in: at Register it creates the loader service at "ravuzo/0" in the
// domain `ravuzo`; being the first of its domain it becomes active at once, which attaches its
// listeners and registers the `ravuzo` commands.
#include "engine/plugin.h"

namespace corvel::ravuzo {

PluginPtr make_ravuzo_plugin();

}  // namespace corvel::ravuzo
