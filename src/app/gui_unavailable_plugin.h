#pragma once
// The GUI plug-in of a build without the windowing toolkit: it registers the `gui` command in its
// failing form (unless the GUI is suppressed) and withdraws at Invalidate.
#include "engine/plugin.h"

namespace corvel::app {

PluginPtr make_gui_plugin();

}  // namespace corvel::app
