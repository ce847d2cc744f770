#pragma once
// The GUI as the start-up code sees it: the plug-in, and whether a GUI can be shown at all. A
// build with the toolkit links the wx shell; a build without it (-DCORVEL_GUI=OFF) links the
// stand-in, whose `gui` command says the toolkit is not installed.
#include <optional>
#include <string>

#include "engine/plugin.h"

namespace corvel::app {

PluginPtr make_gui_plugin();
// Why no GUI can be shown ("not installed", "no display"), or nothing when one can.
std::optional<std::string> gui_unavailable_reason();

}  // namespace corvel::app
