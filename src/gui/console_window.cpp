/*
 * Shows the console panel in two ways, as a stand-alone window and as the main window's docked
 * "console" pane, and registers the window class together with the cls/clear command. The window's
 * panel watches the console channel only between window_open and window_close. The clear command
 * reaches every open console window and the pane's panel through its "pane/console" record, and
 * clears them on the GUI thread.
 */
#include "gui/console_window.h"

#include <wx/textctrl.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/console_panel.h"
#include "gui/icons/icons.h"
#include "gui/main_thread.h"
#include "gui/pane_registration.h"

namespace corvel::gui {

ConsoleWindow::ConsoleWindow(Context& context, const std::string& instance_path)
    : CWindow(context, instance_path, {581, 410, "Console", wxDEFAULT_FRAME_STYLE, "icon_console"}) {
  // The panel is bound to the root context, not the window's own, so typed lines run in the root
  // context.
  m_panel = new ConsolePanel(frame(), context.engine().root());
  sizer()->Add(m_panel, 1, wxEXPAND);
  restore_aspect(InitialSize::Honor);
}

void ConsoleWindow::window_open() {
  m_panel->pane_show();
  m_panel->input()->SetFocus();
}

void ConsoleWindow::window_close() { m_panel->pane_hide(); }

namespace {

// The console as the main window's pane "console", docked at the bottom.
void register_console_pane(PaneHost& host, Context& root) {
  auto* panel = new ConsolePanel(host.host_window(), root);
  auto record = std::make_shared<PaneRecord>();
  record->info.Name("console")
      .Caption("Console")
      .CaptionVisible(!host.panes_locked())
      .Bottom()
      .Layer(2)
      .Position(0)
      .MinSize(600, 100)
      .FloatingSize(600, 230)
      .Dockable(true)
      .Show()
      .Icon(icon("icon_console").bitmap(wxSize(16, 16)));
  record->dock_proportion = 600;
  record->control = panel;
  host.on_pane_create(*record);
  // This registration is how the clear command finds the pane's panel later.
  root.register_object("pane/console", record);
}

}  // namespace

WindowClass console_window_class() {
  WindowClass cls;
  cls.name = "Console";
  cls.make = [](Context& ctx, const std::string& path, const std::vector<Value>&) -> ModulePtr {
    return std::make_shared<ConsoleWindow>(ctx, path);
  };
  cls.sub_register = [](Context& target) {
    Engine& engine = target.engine();
    target.register_object("wxpane/Console", std::make_shared<PaneRegistration>("Console", register_console_pane));
    target.console_command(std::vector<std::string>{"cls", "clear"})
        .help("Clear console screen")
        .handler([&engine](CommandCall&) {
          // Clearing touches toolkit controls, so the work is handed to the GUI thread; `engine`
          // is captured by reference and must outlive the command.
          call_in_main_thread([&engine] {
            for (const auto& [path, ctx] : engine.contexts())
              for (const auto& [name, module] : ctx->opened())
                if (auto* console = dynamic_cast<ConsoleWindow*>(module.get())) console->panel().clear();
            // The pane's panel lives as long as the main window's frame.
            auto main = std::dynamic_pointer_cast<CWindow>(engine.root().get_open("window/Corv"));
            auto pane = engine.lookup_as<PaneRecord>("pane/console");
            if (main && main->frame() && pane)
              if (auto* panel = dynamic_cast<ConsolePanel*>(pane->control)) panel->clear();
          });
        });
  };
  return cls;
}

}  // namespace corvel::gui
