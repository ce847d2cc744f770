// The GUI plug-in of a build without the windowing toolkit: it registers the `gui` command in its
// failing form (unless the GUI is suppressed) and withdraws at Invalidate.
#include "app/gui_link.h"

#include "engine/engine.h"

namespace corvel::app {

namespace {

class GuiUnavailablePlugin final : public Plugin {
public:
  std::string name() const override { return "gui"; }
  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    if (stage == EngineLifecycle::CLI) {
      engine.root().set_attr("_gui", false);
      engine.root().set_attr("_hard_gui", !engine.args().gui_suppress);
      if (!engine.args().gui_suppress)
        engine.root().console_command("gui").help("starts the gui").handler([](CommandCall& call) {
          call.print("The GUI toolkit (wxWidgets) is not installed: no GUI is possible");
        });
    }
  }
  bool invalidate(Engine&) override { return true; }
};

}  // namespace

PluginPtr make_gui_plugin() { return std::make_shared<GuiUnavailablePlugin>(); }
std::optional<std::string> gui_unavailable_reason() { return "not installed"; }

}  // namespace corvel::app
