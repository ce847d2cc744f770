/*
 * Fills each Desktop operation with the toolkit's own browser call or dialog, converting strings
 * to and from UTF-8; each chooser returns nothing unless its dialog ends with OK.
 */
#include "gui/desktop.h"

#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "gui/wx_corv.h"

namespace corvel::gui {

Desktop::Desktop() {
  open_url = [](const std::string& url) { wxLaunchDefaultBrowser(wxString::FromUTF8(url), wxBROWSER_NEW_WINDOW); };
  message_box = [](const std::string& message, const std::string& caption, long style, wxWindow* parent) {
    return wxMessageBox(wxString::FromUTF8(message), wxString::FromUTF8(caption), style, parent);
  };
  choose_file = [](wxWindow* parent, const std::string& title, const std::string& wildcard) -> std::optional<std::string> {
    wxFileDialog dialog(parent, wxString::FromUTF8(title), wxEmptyString, wxEmptyString, wxString::FromUTF8(wildcard),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
  };
  choose_folder = [](wxWindow* parent, const std::string& message) -> std::optional<std::string> {
    wxDirDialog dialog(parent, wxString::FromUTF8(message), wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
  };
  choose_colour = [](wxWindow* parent, const std::string& colour) -> std::optional<std::string> {
    wxColourData data;
    // The seed is parsed from text by wxColour, and the answer comes back in HTML syntax,
    // "#rrggbb".
    data.SetColour(wxColour(wxString::FromUTF8(colour)));
    wxColourDialog dialog(parent, &data);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetColourData().GetColour().GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
  };
}

Desktop& desktop() {
  if (auto* app = wxCorv::get()) return app->desktop();
  // The fallback keeps the toolkit defaults; operations replaced on it do not carry over to the
  // application's desktop once that exists.
  static Desktop fallback;  // only before the application exists or after it is gone
  return fallback;
}

}  // namespace corvel::gui
