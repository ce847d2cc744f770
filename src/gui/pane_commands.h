#pragma once
// The `pane` commands of the main window: `pane` passes the main window on, and `load`, `save`,
// `show`, `hide`, `float`, `dock`, `toggleui`, `reset`, `lock`, `unlock` and `create` act on its
// layout; `theme` prints the system window colour. Their work runs on the GUI thread; a line that
// arrives on another thread returns before it is done, and one that arrives before the main window
// exists (a start-up batch) waits for it. No wx headers here.
#include <functional>

namespace corvel {
class Context;
}

namespace corvel::gui {

// Registers the commands on the root context (with the main window's class).
void register_pane_commands(Context& root);

// GUI thread: runs `fn` at once when the main window has been built in this run, else once it has
// been, in arrival order (window and pane commands of a start-up batch wait this way).
void when_main_window_built(std::function<void()> fn);
// GUI thread: the main window has been built (what waited runs now) / has closed.
void main_window_built();
void main_window_closed();

}  // namespace corvel::gui
