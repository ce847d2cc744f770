#pragma once
// The `pane` commands of the main window: `pane` passes the main window on, and `load`, `save`,
// `show`, `hide`, `float`, `dock`, `toggleui`, `reset`, `lock`, `unlock` and `create` act on its
// layout; `theme` prints the system window colour. Their work runs on the GUI thread; a line that
// arrives on another thread returns before it is done, and one that arrives before the main window
// exists (a start-up batch) waits for it. No wx headers here.
namespace corvel {
class Context;
}

namespace corvel::gui {

class MainWindow;

// Registers the commands on the root context (with the main window's class).
void register_pane_commands(Context& root);

// GUI thread: carries out, in order, the pane commands that came before the main window existed.
void run_pending_pane_work(MainWindow& window);

}  // namespace corvel::gui
