#include "gui/console_window.h"

#include <wx/textctrl.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/console_panel.h"
#include "gui/main_thread.h"

namespace corvel::gui {

ConsoleWindow::ConsoleWindow(Context& context, const std::string& instance_path)
    : CWindow(context, instance_path, {581, 410, "Console", wxDEFAULT_FRAME_STYLE, "icon_console"}) {
  m_panel = new ConsolePanel(frame(), context.engine().root());
  sizer()->Add(m_panel, 1, wxEXPAND);
  restore_aspect(InitialSize::Honor);
}

void ConsoleWindow::window_open() {
  m_panel->pane_show();
  m_panel->input()->SetFocus();
}

void ConsoleWindow::window_close() { m_panel->pane_hide(); }

WindowClass console_window_class() {
  WindowClass cls;
  cls.name = "Console";
  cls.make = [](Context& ctx, const std::string& path, const std::vector<Value>&) -> ModulePtr {
    return std::make_shared<ConsoleWindow>(ctx, path);
  };
  cls.sub_register = [](Context& target) {
    Engine& engine = target.engine();
    target.console_command(std::vector<std::string>{"cls", "clear"})
        .help("Clear console screen")
        .handler([&engine](CommandCall&) {
          call_in_main_thread([&engine] {
            for (const auto& [path, ctx] : engine.contexts())
              for (const auto& [name, module] : ctx->opened())
                if (auto* console = dynamic_cast<ConsoleWindow*>(module.get())) console->panel().clear();
          });
        });
  };
  return cls;
}

}  // namespace corvel::gui
