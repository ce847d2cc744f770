/*
 * Registers the console commands window, list, displays, open, toggle, close and reset on the root
 * context. The window command chooses a context and passes it along window_pipe, and later
 * commands in the chain get it back through piped_context. Open and toggle resolve a name by
 * following a "window/<name>" alias and a "winpath/<name>" context. They then hand the opening or
 * closing to the GUI thread through on_gui_thread. Those results reach the user as console channel
 * messages sent from that thread, not through the call. Reset works on stored settings sections
 * and live contexts rather than on window objects.
 */
#include "gui/window_commands.h"

#include <fmt/format.h>
#include <wx/display.h>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/settings.h"
#include "gui/cwindow.h"
#include "gui/main_thread.h"
#include "gui/pane_commands.h"

namespace corvel::gui {

namespace {

// The context a window command acts in, handed along a chain ("window list", "window close ...").
const PipeType<ContextPtr> window_pipe{"window"};

// Gives text such as "(0, 0, 1920, 1080)".
std::string rect_text(const wxRect& r) { return fmt::format("({}, {}, {}, {})", r.x, r.y, r.width, r.height); }

ContextPtr piped_context(const CommandCall& call) {
  return call.input(window_pipe);
}

// "window/<name>", following one alias; and the context the window opens in.
struct Target {
  // This is "window/<name>", or the text that an alias there holds.
  std::string registry_path;
  // This is the root context unless "winpath/<name>" holds a text naming another context.
  ContextPtr context;
};

Target resolve(Engine& engine, const std::string& name) {
  Target t{"window/" + name, engine.root_ptr()};
  // Only one level of aliasing is followed, because the alias text replaces the path without a
  // second lookup.
  if (auto alias = std::dynamic_pointer_cast<BoxedValue>(engine.lookup(t.registry_path)); alias && alias->value().is_text())
    t.registry_path = alias->value().as_text();
  if (auto where = std::dynamic_pointer_cast<BoxedValue>(engine.lookup("winpath/" + name)); where && where->value().is_text())
    t.context = engine.get_context(where->value().as_text());
  return t;
}

void list_open(const CommandCall& call, Context& ctx, const std::string& title, const char* separator) {
  call.print(title);
  int index = 0;
  // index counts every opened module, not only windows. A non-window module listed first makes the
  // first window print as "2:".
  for (const auto& [name, module] : ctx.opened()) {
    ++index;
    if (name.starts_with("window")) call.print(fmt::format("{}:{}{} as type of {}", index, separator, name, module->kind()));
  }
}

// Window work on the GUI thread; a tool window's waits until the main window (its parent) is built.
void on_gui_thread(const std::string& registry_path, std::function<void()> work) {
  call_in_main_thread([registry_path, work = std::move(work)] {
    if (registry_path == "window/Corv") work();
    else when_main_window_built(work);
  });
}

void open_on_gui_thread(ChannelPtr console, ContextPtr ctx, Target target, std::string instance, std::vector<Value> args,
                        std::string shown_name) {
  // Everything is captured by copy, so the console, context and args outlive the command that
  // queued the work. Errors are sent to the console because nothing on the GUI thread can return
  // them to the call.
  on_gui_thread(target.registry_path, [=] {
    try {
      ctx->open_as(target.registry_path, instance, args);
      console->send(fmt::format("window opened: {}", shown_name));
    } catch (const std::exception& e) {
      console->send(fmt::format("[red][bold]Window {} could not open: {}", shown_name, e.what()));
    }
  });
}

// With which "*", every settings section starting with "window" is chosen. Otherwise it is
// "window/<which>" and its copies "window/<which>:<n>". For example, "Console" matches
// window/Console and window/Console:2 but not window/ConsoleX.
void reset_windows(Engine& engine, const std::string& which) {
  auto& settings = engine.settings();
  std::string own = "window/" + which;
  for (const auto& section : settings.section_startswith("window")) {
    bool chosen = which == "*" || section == own || section.starts_with(own + ":");
    if (!chosen) continue;
    // The stored settings are cleared, and a live context at the same path is removed as well.
    settings.clear_persistent(section);
    if (engine.has_context(section)) engine.remove_context(section);
  }
}

}  // namespace

void register_window_commands(Context& root) {
  Engine& engine = root.engine();

  root.console_command("window")
      .help("Base window command")
      .output(window_pipe)
      .option("path", 'p', type::text(), "Context path at which to open the window")
      .default_value("/")
      .handler([&engine](CommandCall& call) -> CommandResult {
        std::string path = call.get_or<std::string>("path", "/");
        // A relative path is resolved against the calling context.
        ContextPtr ctx = path == "/" ? engine.root_ptr() : engine.get_context(call.context->abs_path(path));
        // Only when nothing follows in the command is the list printed: first the root's open
        // windows, then the chosen context's if that context is not the root.
        if (!call.has_remainder()) {
          Context& r = engine.root();
          list_open(call, r, fmt::format("Loaded window in context {}:", r.path()), "");
          if (ctx.get() != &r) list_open(call, *ctx, fmt::format("Loaded windows in path {}:", path), " ");
        }
        // The chosen context travels down the chain to list, displays, open, close and the rest.
        return window_pipe(ctx);
      });

  root.console_command("list")
      .input(window_pipe)
      .output(window_pipe)
      .help("List available windows")
      .handler([&engine](CommandCall& call) -> CommandResult {
        call.print("Windows registered:");
        int n = 0;
        // substr(7) drops "window/", so "window/Console" prints as "Console".
        for (const auto& m : engine.find("window")) call.print(fmt::format("{}: {}", ++n, m.path.substr(7)));
        return window_pipe(piped_context(call));
      });

  root.console_command("displays")
      .input(window_pipe)
      .output(window_pipe)
      .help("Give display info for the current opened window")
      .handler([&engine](CommandCall& call) -> CommandResult {
        ContextPtr ctx = piped_context(call);
        ChannelPtr console = engine.console_channel_ptr();
        // Display queries run on the main thread and report through the console channel, so their
        // lines may arrive after this command has returned.
        call_in_main_thread([ctx, console] {
          for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
            wxDisplay d(i);
            console->send(fmt::format("{} primary: {} {}", i, d.IsPrimary() ? "True" : "False", rect_text(d.GetGeometry())));
          }
          for (const auto& [name, module] : ctx->opened()) {
            auto* window = dynamic_cast<CWindow*>(module.get());
            // Modules that are not a CWindow, or have no frame, are skipped.
            if (!window || !window->frame()) continue;
            int display = wxDisplay::GetFromWindow(window->frame());
            console->send(fmt::format("Window {} with bounds {} is located on display: {}", name,
                                      rect_text(window->frame()->GetRect()),
                                      display == wxNOT_FOUND ? std::string("Display not found") : std::to_string(display)));
          }
        });
        return window_pipe(ctx);
      });

  auto open_or_toggle = [&engine](CommandCall& call, bool toggle) {
    std::string name = call.get<std::string>("window");
    Target target = resolve(engine, name);
    std::string instance = target.registry_path;
    // "-m 2" makes the instance "window/Console:2", a copy separate from "window/Console".
    if (call.has("multi")) instance += fmt::format(":{}", call.get<int64_t>("multi"));
    std::vector<Value> args;
    for (const auto& word : call.args()) args.emplace_back(word);
    ChannelPtr console = engine.console_channel_ptr();
    // Existence is checked in the target context before any GUI work. Open only prints the error,
    // while toggle also throws CommandSyntaxError.
    if (!target.context->lookup(target.registry_path)) {
      call.print(fmt::format("No such window {}", name));
      if (toggle) throw CommandSyntaxError();
      return;
    }
    if (!toggle) {
      open_on_gui_thread(console, target.context, target, instance, args, name);
      return;
    }
    // Whether the instance is open is decided on the GUI thread, the same thread where opening and
    // closing happen.
    on_gui_thread(target.registry_path, [=] {
      if (target.context->get_open(instance)) {
        target.context->close(instance);
        console->send(fmt::format("Window closed: {}", name));
      } else {
        open_on_gui_thread(console, target.context, target, instance, args, name);
      }
    });
  };

  root.console_command("open")
      .input(window_pipe)
      .help("Open/toggle the window")
      .argument("window", type::text(), "window to open")
      .option("multi", 'm', type::whole(), "Launch multiple copies of this window")
      .handler([open_or_toggle](CommandCall& call) { open_or_toggle(call, false); });

  root.console_command("toggle")
      .input(window_pipe)
      .help("Open/toggle the window")
      .argument("window", type::text(), "window to open")
      .option("multi", 'm', type::whole(), "Launch multiple copies of this window")
      .handler([open_or_toggle](CommandCall& call) { open_or_toggle(call, true); });

  root.console_command("close")
      .input(window_pipe)
      .output(window_pipe)
      .help("close the window")
      .argument("window", type::text(), "Window to close")
      .handler([](CommandCall& call) -> CommandResult {
        ContextPtr ctx = piped_context(call);
        // The name is used as given, without resolve, so aliases and winpath are not applied.
        // "close Console:2" names the second copy.
        std::string instance = "window/" + call.get<std::string>("window");
        HookArgs hook;
        for (const auto& word : call.args()) hook.args.emplace_back(word);
        on_gui_thread(instance, [ctx, instance, hook] { ctx->close(instance, hook); });
        // This is printed at once, before the GUI thread has closed anything.
        call.print("Window closed");
        return window_pipe(ctx);
      });

  root.console_command("reset")
      .input(window_pipe)
      .output(window_pipe)
      .help("reset the supplied window, or '*' for all windows")
      .argument("window", type::text(), "window to be reset")
      .handler([&engine](CommandCall& call) -> CommandResult {
        // A missing window argument is a syntax error.
        if (!call.has("window")) throw CommandSyntaxError();
        reset_windows(engine, call.get<std::string>("window"));
        return window_pipe(piped_context(call));
      });
}

}  // namespace corvel::gui
