#pragma once
// The `window` family of console commands: list the open windows, list the registered ones, show
// the displays, open, toggle, close and reset windows. The commands may run on any thread; the
// opening and closing run on the GUI thread, which prints the confirmation when done.
namespace corvel {
class Context;
}

namespace corvel::gui {

void register_window_commands(Context& root);

}  // namespace corvel::gui
