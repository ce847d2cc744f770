#pragma once
// The memory-access plug-in (returned by the J1939 plug-in): at Register it registers the commands
// `memaccess`, `boot`, `erase`, `read` and `write` with the engine and starts watching the
// memory-read channel for the `read` commands' results; at Shutdown it stops watching.
#include "engine/plugin.h"

namespace corvel::j1939 {

PluginPtr make_memaccess_plugin();

}  // namespace corvel::j1939
