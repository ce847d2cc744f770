#pragma once
// The main window's status bar: fields drawn sunken, optional widths (negative proportional,
// positive pixels) and one optional embedded widget per field, kept over its field's rectangle.
#include <wx/panel.h>
#include <wx/statusbr.h>

#include <map>
#include <vector>

namespace corvel {
class Context;
}

namespace corvel::gui {

// A widget living in a status bar field; PreClose runs before the bar goes.
class CustomStatusWidget : public wxPanel {
public:
  using wxPanel::wxPanel;
  virtual void PreClose() {}
};

class CustomStatusBar final : public wxStatusBar {
public:
  CustomStatusBar(wxWindow* owner, Context& context, int nfields = 3, const std::vector<int>& widths = {});

  // Moves the widget into the bar and over field `slot`.
  void AddWidget(int slot, wxWindow* widget);
  // Lays every widget over its field's rectangle.
  void Reposition();
  // Runs the widgets' PreClose hooks (before the owning frame closes).
  void close();

  Context& context() const { return m_context; }
  wxWindow* widget(int slot) const;

private:
  void on_size(wxSizeEvent& event);
  void on_idle(wxIdleEvent& event);

  Context& m_context;
  std::map<int, wxWindow*> m_widgets;
  bool m_size_changed = false;
};

}  // namespace corvel::gui
