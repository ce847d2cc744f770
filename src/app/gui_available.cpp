// The start-up code's link to the wx shell (builds with the toolkit).
#include "app/gui_link.h"
#include "gui/gui_plugin.h"

namespace corvel::app {

PluginPtr make_gui_plugin() { return gui::make_gui_plugin(); }
std::optional<std::string> gui_unavailable_reason() { return gui::toolkit_unavailable_reason(); }

}  // namespace corvel::app
