#pragma once
// What the GUI asks of the desktop outside its own windows: opening a web address in the default
// browser, modal message boxes and the file, folder and colour choosers. Each is a replaceable operation
// with the toolkit's own as default, so tests under Xvfb can answer them and check what was asked
// without a real browser or a modal loop. The running application holds one (wxCorv::desktop()).
// GUI thread only.
#include <functional>
#include <optional>
#include <string>

class wxWindow;

namespace corvel::gui {

struct Desktop {
  Desktop();

  // Opens `url` in a new tab of the default web browser.
  std::function<void(const std::string& url)> open_url;
  // A modal message box; returns the toolkit's answer (wxOK, wxYES, wxNO, wxCANCEL).
  std::function<int(const std::string& message, const std::string& caption, long style, wxWindow* parent)> message_box;
  // An open-file chooser for an existing file; nothing when cancelled.
  std::function<std::optional<std::string>(wxWindow* parent, const std::string& title, const std::string& wildcard)>
      choose_file;
  // A folder chooser for an existing folder; nothing when cancelled.
  std::function<std::optional<std::string>(wxWindow* parent, const std::string& message)> choose_folder;
  // The toolkit's colour chooser seeded with "#rrggbb"; the chosen "#rrggbb", nothing when cancelled.
  std::function<std::optional<std::string>(wxWindow* parent, const std::string& colour)> choose_colour;
};

// The running application's desktop, or a default one when there is no application.
Desktop& desktop();

}  // namespace corvel::gui
