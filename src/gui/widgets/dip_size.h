#pragma once
// Sizes given in device-independent pixels, converted for a window's display.
#include <wx/gdicmn.h>

class wxWindow;

namespace corvel::gui {

wxSize dip_size(const wxWindow* window, int x, int y);

}  // namespace corvel::gui
