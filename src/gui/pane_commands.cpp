/*
 * Implements the console commands that act on the main window's pane layout. `pane` outputs the
 * engine's root context through the "panes" pipe, and each following command reads it and hands
 * its work to the GUI thread. There the work waits until the main window is built, and it runs
 * only if "window/Corv" is open and has a frame. Work that arrives before then is kept in a
 * function-local queue and runs in arrival order after main_window_built; main_window_closed makes
 * later work wait again.
 */
#include "gui/pane_commands.h"

#include <fmt/format.h>
#include <wx/settings.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "gui/main_thread.h"
#include "gui/main_window.h"

namespace corvel::gui {

namespace {

// The context the main window is open in, handed from `pane` to the command after it.
const PipeType<ContextPtr> panes_pipe{"panes"};

using PaneWork = std::function<void(MainWindow&, Channel&)>;

// Work that arrived before the main window was built (a start-up batch, -e), in arrival order.
// GUI thread only.
struct Waiting {
  // True from main_window_built until main_window_closed.
  bool built = false;
  std::vector<std::function<void()>> work;
};

Waiting& waiting() {
  static Waiting w;
  return w;
}

// Runs `work` on the GUI thread with the main window, once it has been built.
void on_window(const CommandCall& call, PaneWork work) {
  ContextPtr root = call.input(panes_pipe);
  // The console is held by shared pointer, so it is still alive when the deferred work runs.
  ChannelPtr console = call.context->engine().console_channel_ptr();
  // There are two hops: first onto the GUI thread, then behind any work still waiting for the
  // window. A command therefore never runs before the window is built or ahead of earlier queued
  // commands.
  call_in_main_thread([root, console, work = std::move(work)] {
    when_main_window_built([root, console, work] {
      // The window is looked up when the work runs, not when the command arrived; if it is not
      // open or has no frame, the work is dropped without a message.
      auto window = std::dynamic_pointer_cast<MainWindow>(root->get_open("window/Corv"));
      if (window && window->frame()) work(*window, *console);
    });
  });
}

// The required `pane` or `configuration` argument; a missing one is a syntax error.
std::string required(const CommandCall& call, const std::string& key) {
  // A missing argument raises CommandSyntaxError instead of running with an empty name.
  if (!call.has(key)) throw CommandSyntaxError();
  return call.get<std::string>(key);
}

// Whether "pane/<name>" is registered; prints "Pane not found" when not.
bool registered_pane(MainWindow& w, Channel& console, const std::string& name) {
  // Only registration is checked here; whether the docking manager holds the pane is left to the
  // MainWindow method.
  if (w.context().engine().lookup("pane/" + name)) return true;
  console.send("Pane not found");
  return false;
}

void pane_command(Context& root, const char* name, const char* help, const char* arg_help,
                  std::function<void(MainWindow&, const std::string&)> work) {
  root.console_command(name)
      .input(panes_pipe)
      .help(help)
      .argument("pane", type::text(), arg_help)
      .handler([work](CommandCall& call) {
        // The name is read on the calling thread and copied into the work, which does not keep the
        // call.
        std::string name = required(call, "pane");
        on_window(call, [work, name](MainWindow& w, Channel& console) {
          if (registered_pane(w, console, name)) work(w, name);
        });
      });
}

}  // namespace

void when_main_window_built(std::function<void()> fn) {
  // While earlier work still waits, later work queues behind it, so the order holds.
  if (waiting().built && waiting().work.empty()) {
    fn();
    return;
  }
  // For example, while A is still queued, a new B is appended instead of run, so A runs first.
  waiting().work.push_back(std::move(fn));
}

void main_window_built() {
  // This is set at once, so work arriving before the posted drain finds a non-empty queue and
  // lines up behind the backlog.
  waiting().built = true;
  // After the current event: the main window's own opening finishes first.
  post_to_main_thread([] {
    // Each function is moved out and erased before it runs. Work it adds meanwhile lands at the
    // back and is run by this loop, or runs at once if the queue had emptied.
    while (!waiting().work.empty()) {
      auto fn = std::move(waiting().work.front());
      waiting().work.erase(waiting().work.begin());
      fn();
    }
  });
}

// Work already queued stays queued; new work waits again until the next main_window_built.
void main_window_closed() { waiting().built = false; }

void register_pane_commands(Context& root) {
  Engine& engine = root.engine();

  root.console_command("pane")
      .help("control panes for the main window")
      .output(panes_pipe)
      .handler([&engine](CommandCall&) -> CommandResult { return panes_pipe(engine.root_ptr()); });

  root.console_command("load")
      .input(panes_pipe)
      .help("load pane configuration")
      .argument("configuration", type::text(), "configuration to load")
      .handler([](CommandCall& call) {
        std::string name = required(call, "configuration");
        on_window(call, [name](MainWindow& w, Channel& console) {
          if (!w.load_layout(name)) console.send("Perspective not found");
        });
      });

  root.console_command("save")
      .input(panes_pipe)
      .argument("configuration", type::text(), "Configuration to save")
      .handler([](CommandCall& call) {
        std::string name = required(call, "configuration");
        on_window(call, [name](MainWindow& w, Channel&) { w.save_layout(name); });
      });

  pane_command(root, "show", "Show the pane", "Pane to be shown", [](MainWindow& w, const std::string& name) {
    w.show_pane(name);
  });
  pane_command(root, "hide", "hide the pane", "Pane to hide", [](MainWindow& w, const std::string& name) {
    w.hide_pane(name);
  });
  pane_command(root, "dock", "Dock the pane", "Pane to dock", [](MainWindow& w, const std::string& name) {
    w.dock_pane(name);
  });

  root.console_command("float")
      .input(panes_pipe)
      .help("float the pane")
      .argument("pane", type::text(), "Pane to float")
      .option("always", 'a', type::flag(), "The pane can no longer be docked")
      .handler([](CommandCall& call) {
        std::string name = required(call, "pane");
        // With -a the pane floats and can no longer be docked; without it, it floats but stays
        // dockable.
        PaneFloat mode = call.flag("always") ? PaneFloat::Always : PaneFloat::Dockable;
        on_window(call, [name, mode](MainWindow& w, Channel& console) {
          if (registered_pane(w, console, name)) w.float_pane(name, mode);
        });
      });

  root.console_command("toggleui")
      .input(panes_pipe)
      .help("Hide/restore all visible panes")
      .handler([](CommandCall& call) {
        on_window(call, [](MainWindow& w, Channel& console) {
          console.send(w.toggle_ui() ? "Panes restored" : "Panes hidden");
        });
      });

  root.console_command("reset")
      .input(panes_pipe)
      .help("Reset all panes to default perspective")
      .handler([](CommandCall& call) { on_window(call, [](MainWindow& w, Channel&) { w.reset_layout(); }); });

  root.console_command("lock")
      .input(panes_pipe)
      .help("Lock the panes")
      .handler([](CommandCall& call) { on_window(call, [](MainWindow& w, Channel&) { w.set_locked(true); }); });

  root.console_command("unlock")
      .input(panes_pipe)
      .help("Unlock the panes")
      .handler([](CommandCall& call) { on_window(call, [](MainWindow& w, Channel&) { w.set_locked(false); }); });

  root.console_command("create")
      .input(panes_pipe)
      .help("Create a floating pane")
      .argument("pane", type::text(), "Pane to create")
      .handler([](CommandCall& call) {
        // Unlike the other pane commands, a missing name is not a syntax error and is not checked
        // against registrations; create_pane's false for an empty or unknown name prints "Pane not
        // found".
        std::string name = call.has("pane") ? call.get<std::string>("pane") : std::string();
        on_window(call, [name](MainWindow& w, Channel& console) {
          if (!w.create_pane(name)) console.send("Pane not found");
        });
      });

  root.console_command("theme")
      .hidden()
      .help("Theming info")
      .handler([&engine](CommandCall&) {
        ChannelPtr console = engine.console_channel_ptr();
        // `theme` does not read the pipe or wait for the main window; it only hops onto the GUI
        // thread to query the system colour.
        call_in_main_thread([console] {
          wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
          console->send(fmt::format("Window background: {}", bg.GetAsString(wxC2S_HTML_SYNTAX).utf8_string()));
        });
      });
}

}  // namespace corvel::gui
