#pragma once
// A box sizer around a titled static box (minimum 50 × 50); showing, relabelling and refreshing
// act on the box.
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <string>

namespace corvel::gui {

class StaticBoxSizer final : public wxStaticBoxSizer {
public:
  StaticBoxSizer(wxWindow* parent, wxWindowID id = wxID_ANY, const std::string& label = "",
                 int orientation = wxHORIZONTAL);

  bool Show(bool show = true);
  void SetLabel(const std::string& label);
  void Refresh();
};

}  // namespace corvel::gui
