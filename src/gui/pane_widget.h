#pragma once
// What a panel held by a pane of the main window may do when its pane is shown, hidden, starts out
// hidden, is locked or unlocked, or is activated; every hook is optional. The Panes menu sets
// `check`, which ticks or unticks the pane's menu entry. A pane whose control is a notebook gives
// these calls to each page.
#include <functional>

class wxWindow;

namespace corvel::gui {

class PaneWidget {
public:
  virtual ~PaneWidget() = default;
  virtual void pane_show() {}
  virtual void pane_hide() {}
  virtual void pane_noshow() {}
  virtual void pane_lock(bool /*locked*/) {}
  virtual void pane_active() {}

  std::function<void(bool shown)> check;
};

// Calls `fn` with the window's pane widget, or with every page's when the window is a notebook.
void for_each_pane_widget(wxWindow* window, const std::function<void(PaneWidget&)>& fn);

}  // namespace corvel::gui
