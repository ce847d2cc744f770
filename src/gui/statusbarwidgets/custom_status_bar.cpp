/*
 * A status bar whose fields can each host a child window. AddWidget reparents a widget and records
 * it by field index, and Reposition lays each recorded widget over its field, inset by one pixel.
 * A size event repositions at once and flags a second pass for the next idle event. close() calls
 * PreClose only on widgets that are CustomStatusWidget.
 */
#include "gui/statusbarwidgets/custom_status_bar.h"

namespace corvel::gui {

CustomStatusBar::CustomStatusBar(wxWindow* owner, Context& context, int nfields, const std::vector<int>& widths)
    : wxStatusBar(owner, wxID_ANY), m_context(context) {
  SetFieldsCount(nfields);
  std::vector<int> styles(static_cast<size_t>(nfields), wxSB_SUNKEN);
  SetStatusStyles(nfields, styles.data());
  // Widths apply only when there is exactly one per field; otherwise the toolkit's default widths
  // stay.
  if (static_cast<int>(widths.size()) == nfields) SetStatusWidths(nfields, widths.data());
  Bind(wxEVT_SIZE, &CustomStatusBar::on_size, this);
  Bind(wxEVT_IDLE, &CustomStatusBar::on_idle, this);
}

void CustomStatusBar::AddWidget(int slot, wxWindow* widget) {
  widget->Reparent(this);
  m_widgets[slot] = widget;
  Reposition();
}

wxWindow* CustomStatusBar::widget(int slot) const {
  auto it = m_widgets.find(slot);
  return it == m_widgets.end() ? nullptr : it->second;
}

void CustomStatusBar::Reposition() {
  for (auto& [slot, widget] : m_widgets) {
    wxRect field;
    // Slots that have no matching field are skipped.
    if (!GetFieldRect(slot, field)) continue;
    widget->SetSize(field.Deflate(1));
  }
}

void CustomStatusBar::close() {
  for (auto& [slot, widget] : m_widgets)
    if (auto* w = dynamic_cast<CustomStatusWidget*>(widget)) w->PreClose();
}

void CustomStatusBar::on_size(wxSizeEvent& event) {
  Reposition();
  m_size_changed = true;
  event.Skip();
}

void CustomStatusBar::on_idle(wxIdleEvent& event) {
  if (m_size_changed) {
    Reposition();
    m_size_changed = false;
  }
  event.Skip();
}

}  // namespace corvel::gui
