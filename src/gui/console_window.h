#pragma once
// The Console tool window (window/Console): one console panel filling a CWindow of 581 × 410.
#include "gui/cwindow.h"
#include "gui/window_registry.h"

namespace corvel::gui {

class ConsolePanel;

class ConsoleWindow final : public CWindow {
public:
  ConsoleWindow(Context& context, const std::string& instance_path);
  void window_open() override;
  void window_close() override;
  std::string kind() const override { return "Console"; }
  ConsolePanel& panel() const { return *m_panel; }

private:
  ConsolePanel* m_panel;
};

WindowClass console_window_class();

}  // namespace corvel::gui
