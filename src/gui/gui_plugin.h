#pragma once
// The GUI plug-in: decides from the command line whether a GUI is wanted and allowed, creates the
// application object (wxCorv) at Preregister, adds the `themes` service, installs the GUI's
// dialogs at Mainloop and runs the toolkit's event loop there. Free of wx headers so that the
// start-up code can include it.
#include <optional>
#include <string>

#include "engine/plugin.h"

namespace corvel::gui {

PluginPtr make_gui_plugin();

// Why no GUI can be shown in this process (no display to open), or nothing when it can. Asks the
// toolkit once; later calls give the same answer.
std::optional<std::string> toolkit_unavailable_reason();

}  // namespace corvel::gui
