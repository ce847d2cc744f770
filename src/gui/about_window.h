#pragma once
// The About window (window/About): a notebook with the "About" page (logo, name, version and the
// maker's address) and the "System Information" page (versions, the operating-system report,
// copy to clipboard, check for updates).
#include <string>

#include <wx/panel.h>

#include "gui/cwindow.h"
#include "gui/pane_widget.h"
#include "gui/window_registry.h"

class wxTextCtrl;

namespace corvel::gui {

// The seven-line operating-system report ("System: …\n" … "IP Address: …\n").
std::string os_report();

// The About content: the notebook with its two pages. The About window holds one; `pane create
// about` makes one a floating pane of the main window.
class AboutPanel final : public wxPanel, public PaneWidget {
public:
  AboutPanel(wxWindow* parent, Context& context);
  // The text "Copy to clipboard" puts on the clipboard.
  std::string clipboard_text() const;

private:
  void build_about_page(wxWindow* book);
  void build_system_page(wxWindow* book);
  void copy_to_clipboard();

  Context& m_context;
  std::vector<wxTextCtrl*> m_fields;  // version, runtime, toolkit, configuration path, OS
};

class AboutWindow final : public CWindow {
public:
  AboutWindow(Context& context, const std::string& instance_path);
  std::string kind() const override { return "About"; }
  std::string clipboard_text() const { return m_panel->clipboard_text(); }

private:
  AboutPanel* m_panel = nullptr;
};

WindowClass about_window_class();

}  // namespace corvel::gui
