/*
 * Converts a DIP size with the window's scale, or with the toolkit's window-less conversion when
 * no window is given.
 */
#include "gui/widgets/dip_size.h"

#include <wx/window.h>

namespace corvel::gui {

wxSize dip_size(const wxWindow* window, int x, int y) {
  return window ? window->FromDIP(wxSize(x, y)) : wxWindow::FromDIP(wxSize(x, y), nullptr);
}

}  // namespace corvel::gui
