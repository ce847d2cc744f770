/*
 * Wraps wxStaticBoxSizer so a titled box is created along with the sizer, and showing, labelling
 * and refreshing all act on that box.
 */
#include "gui/widgets/static_box_sizer.h"

namespace corvel::gui {

StaticBoxSizer::StaticBoxSizer(wxWindow* parent, wxWindowID id, const std::string& label, int orientation)
    : wxStaticBoxSizer(new wxStaticBox(parent, id, wxString::FromUTF8(label)), orientation) {
  // Keeps an empty box visible.
  GetStaticBox()->SetMinSize(wxSize(50, 50));
}

bool StaticBoxSizer::Show(bool show) { return GetStaticBox()->Show(show); }

void StaticBoxSizer::SetLabel(const std::string& label) { GetStaticBox()->SetLabel(wxString::FromUTF8(label)); }

void StaticBoxSizer::Refresh() { GetStaticBox()->Refresh(); }

}  // namespace corvel::gui
