#pragma once
// The About window (window/About): a notebook with the "About" page (logo, name, version and the
// maker's address) and the "System Information" page (versions, the operating-system report,
// copy to clipboard, check for updates).
#include <string>

#include "gui/cwindow.h"
#include "gui/window_registry.h"

class wxTextCtrl;

namespace corvel::gui {

// The seven-line operating-system report ("System: …\n" … "IP Address: …\n").
std::string os_report();

class AboutWindow final : public CWindow {
public:
  AboutWindow(Context& context, const std::string& instance_path);
  std::string kind() const override { return "About"; }
  // The text "Copy to clipboard" puts on the clipboard.
  std::string clipboard_text() const;

private:
  void build_about_page(wxWindow* book);
  void build_system_page(wxWindow* book);
  void copy_to_clipboard();

  std::vector<wxTextCtrl*> m_fields;  // version, runtime, toolkit, configuration path, OS
};

WindowClass about_window_class();

}  // namespace corvel::gui
