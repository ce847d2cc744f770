#include "gui/gui_plugin.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/tooltip.h>

#include "engine/engine.h"
#include "engine/settings.h"
#include "gui/gui_hooks.h"
#include "gui/main_job_pump.h"
#include "gui/main_thread.h"
#include "gui/main_thread_target.h"
#include "gui/themes.h"
#include "gui/widgets/custom_fonts.h"
#include "gui/window_commands.h"
#include "gui/wx_corv.h"

namespace corvel::gui {

namespace {

// "window open <name>\n", or for a copy "window open -m <n> <name> <n>\n", for every stored window
// section that was open when the program last ended.
std::vector<std::string> restore_lines(Engine& engine) {
  std::vector<std::string> lines;
  auto& settings = engine.settings();
  for (const auto& section : settings.sections()) {
    if (!section.starts_with("window/")) continue;
    Value open = settings.read_persistent(Value::Kind::Bool, section, "open_on_start", Value(false));
    if (!open.is_bool() || !open.as_bool()) continue;
    auto first = section.find(':');
    std::string path = section.substr(0, first);
    std::string name = path.substr(7);
    if (first == std::string::npos) lines.push_back("window open " + name + "\n");
    else {
      std::string copy = section.substr(section.rfind(':') + 1);
      lines.push_back("window open -m " + copy + " " + name + " " + copy + "\n");
    }
  }
  return lines;
}

class GuiPlugin final : public Plugin {
public:
  std::string name() const override { return "gui"; }

  // Withdrawn when the GUI is suppressed or the toolkit cannot start here.
  bool invalidate(Engine& engine) override {
    return !engine.root().attr<bool>("_hard_gui") || toolkit_unavailable_reason().has_value();
  }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    Context& root = engine.root();
    switch (stage) {
      case EngineLifecycle::PreCLI:
        root.set_attr("_hard_gui", Value(true));
        root.set_attr("_gui", Value(true));
        return;
      case EngineLifecycle::CLI:
        cli(engine);
        return;
      default:
        break;
    }
    if (!engine.has_feature({"wx"})) return;
    switch (stage) {
      case EngineLifecycle::Preregister:
        preregister(engine);
        break;
      case EngineLifecycle::Register:
        add_themes_service(engine);
        break;
      case EngineLifecycle::Postboot:
        engine.register_choices(
            "preferences",
            {choice(&root, "windows_save")
                 .boolean(true)
                 .label("Save window positions")
                 .tip("Open windows at the same place they were closed")
                 .page("GUI")
                 .section("General"),
             choice(&root, "disable_tool_tips")
                 .boolean(false)
                 .label("Disable Tool Tips")
                 .tip("Prevent tool tips from showing.  Requires a restart")
                 .page("GUI")
                 .section("General")});
        break;
      case EngineLifecycle::Mainloop:
        mainloop(engine);
        break;
      case EngineLifecycle::Shutdown:
        shutdown(engine);
        break;
      default:
        break;
    }
  }

private:
  void cli(Engine& engine) {
    Context& root = engine.root();
    root.set_attr("_gui", Value(!engine.args().no_gui));
    root.set_attr("_hard_gui", Value(!engine.args().gui_suppress));
    if (engine.args().gui_suppress) {
      root.set_attr("_gui", Value(false));
      return;
    }
    if (auto reason = toolkit_unavailable_reason()) {
      root.set_attr("_gui", Value(false));
      std::string line = "The GUI toolkit (wxWidgets) is not available (" + *reason + "): no GUI is possible";
      root.console_command("gui").help("starts the gui").handler([line](CommandCall& call) { call.print(line); });
      return;
    }
    engine.set_feature("wx");
    root.console_command("gui").help("starts the gui").handler([this, &root](CommandCall&) {
      root.set_attr("_gui", Value(true));
      m_gui_requested = true;
    });
  }

  void preregister(Engine& engine) {
    Context& root = engine.root();
    register_custom_fonts();
    engine.register_object("module/wxCorv",
                           std::make_shared<ModuleFactory>("wxCorv", [](Context& ctx, const std::string& path,
                                                                       const std::vector<Value>&) -> ModulePtr {
                             return wxCorv::create(ctx, path);
                           }));
    // What the application class registers for itself: the window commands and the tool-tip switches.
    register_window_commands(root);
    root.console_command("tooltips_enable").hidden().handler([](CommandCall&) {
      call_in_main_thread([] {
        if (auto* app = wxCorv::get()) app->set_tool_tips(true);
      });
    });
    root.console_command("tooltips_disable").hidden().handler([](CommandCall&) {
      call_in_main_thread([] {
        if (auto* app = wxCorv::get()) app->set_tool_tips(false);
      });
    });
    m_app = std::static_pointer_cast<wxCorv>(root.open("module/wxCorv")).get();
  }

  void mainloop(Engine& engine) {
    Context& root = engine.root();
    m_saved = install_gui_hooks(engine);
    m_saved.translation = {};
    register_mainloop_commands(engine);
    // A console run (-c) opens the GUI only when its input loop ended with `gui`.
    bool wanted = root.attr<bool>("_gui") && (!engine.args().console || m_gui_requested);
    if (!wanted || engine.is_shutdown() || !m_app) return;
    override_quit(engine);
    // The main window once it exists; until then the console window is the program's window.
    root(engine.lookup("window/Corv") ? "window open Corv\n" : "window open Console\n");
    for (const auto& line : restore_lines(engine)) root(line);
    if (root.attr<bool>("disable_tool_tips")) wxToolTip::Enable(false);
    m_app->run_event_loop();
    // The last window has gone: that ends the program, as closing the main window does.
    if (!engine.is_shutdown()) engine.request_shutdown();
    cleanup(engine);
  }

  // While the event loop runs, quit and shutdown move to the GUI thread, so that windows close
  // and the toolkit ends on the thread that owns them.
  void override_quit(Engine& engine) {
    engine.root()
        .console_command(std::vector<std::string>{"quit", "shutdown"})
        .help("shuts down all processes and exits")
        .handler([&engine](CommandCall&) {
          if (in_gui_thread()) engine.request_shutdown();
          else call_in_main_thread([&engine] { engine.request_shutdown(); });
        });
  }

  void shutdown(Engine& engine) {
    if (!in_gui_thread()) return;  // the toolkit is cleaned up by the thread that owns it
    if (wxEventLoopBase::GetActive()) {
      if (m_app) m_app->end_event_loop();
      return;
    }
    cleanup(engine);
  }

  void cleanup(Engine& engine) {
    if (!m_app) return;
    restore_hooks(engine, std::move(m_saved));
    m_app->pump().give_back();
    set_main_thread_target(nullptr);
    m_app->OnExit();
    m_app = nullptr;
    wxEntryCleanup();
  }

  wxCorv* m_app = nullptr;
  SavedHooks m_saved;
  bool m_gui_requested = false;
};

}  // namespace

PluginPtr make_gui_plugin() { return std::make_shared<GuiPlugin>(); }

}  // namespace corvel::gui
