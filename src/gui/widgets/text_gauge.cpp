/*
 * Draws a horizontal progress bar as a custom control: a filled rectangle in proportion to value
 * over range, with a text label centred on top. SetValue and SetRange rebuild the cached label
 * through text_for and repaint at once. The paint handler only reads m_value, m_range and m_text.
 */
#include "gui/widgets/text_gauge.h"

#include <fmt/args.h>
#include <fmt/format.h>
#include <wx/dcbuffer.h>
#include <wx/gauge.h>
#include <wx/settings.h>

#include <algorithm>

#include "gui/widgets/constants.h"

namespace corvel::gui {

// The gauge-only bits wxGA_HORIZONTAL and wxGA_SMOOTH are taken off before the style reaches
// wxControl, and a simple border is always added. A range below 1 becomes 1, so draw never divides
// by zero.
TextGauge::TextGauge(wxWindow* parent, int range, std::optional<std::string> format, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxControl(parent, wxID_ANY, pos, size, (style & ~(wxGA_HORIZONTAL | wxGA_SMOOTH)) | wxBORDER_SIMPLE),
      m_range(std::max(range, 1)),
      m_format(std::move(format)) {
  // The paint background style is what wxAutoBufferedPaintDC needs, and draw clears the whole area
  // itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &TextGauge::on_paint, this);
  m_text = text_for(0, m_range, m_format);
}

std::string TextGauge::text_for(int value, int range, const std::optional<std::string>& format) {
  if (value < 0) return "...";
  int clamped = std::clamp(value, 0, std::max(range, 1));
  // Integer division truncates: value 30 with range 200 gives 30*100/200 = 15, shown as "15%".
  if (!format) return fmt::format("{}%", clamped * 100 / std::max(range, 1));
  try {
    return fmt::format(fmt::runtime(*format), clamped);
  } catch (const fmt::format_error&) {
    // A format that fmt cannot parse or fill is shown as it stands.
    return *format;
  }
}

void TextGauge::SetRange(int range) {
  m_range = std::max(range, 1);
  SetValue(m_value);
}

void TextGauge::SetValue(int value) {
  // The label comes from the unclamped value, so a negative value still gives "...". The stored
  // value is clamped, so the bar is empty.
  m_text = text_for(value, m_range, m_format);
  m_value = std::clamp(value, 0, m_range);
  Refresh();
  Update();
}

wxSize TextGauge::DoGetBestSize() const { return FromDIP(wxSize(100, 20)); }

void TextGauge::on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  draw(dc, GetClientRect());
}

void TextGauge::draw(wxDC& dc, const wxRect& area) const {
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  // The product is taken in 64 bits so width*value cannot overflow. For example, width 200, value
  // 30 and range 200 fill 30 pixels.
  int filled = static_cast<int>(static_cast<int64_t>(area.width) * m_value / m_range);
  if (filled > 0) {
    const auto& c = SIGNAL_HIGHLIGHT_COLOR;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(c.red, c.green, c.blue)));
    dc.DrawRectangle(area.x, area.y, filled, area.height);
  }
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  dc.SetFont(GetFont());
  dc.DrawLabel(wxString::FromUTF8(m_text), area, wxALIGN_CENTRE);
}

}  // namespace corvel::gui
