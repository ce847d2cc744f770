#pragma once
// A progress gauge that draws its value as text inside the bar, in SIGNAL_HIGHLIGHT_COLOR. A
// negative value shows an empty bar with "..." (busy, amount unknown); values are clamped to
// 0 … range. Without a format the text is the value as a percentage of the range; a format is a
// text with "{}" standing for the value.
#include <wx/control.h>
#include <wx/gauge.h>

#include <optional>
#include <string>

namespace corvel::gui {

class TextGauge final : public wxControl {
public:
  TextGauge(wxWindow* parent, int range = 100, std::optional<std::string> format = std::nullopt,
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = wxGA_HORIZONTAL);

  void SetValue(int value);
  int GetValue() const { return m_value; }
  int GetRange() const { return m_range; }
  void SetRange(int range);
  // The text drawn in the bar.
  const std::string& text() const { return m_text; }

  // Paints the gauge (background, bar, text) into `dc` over `area`.
  void draw(wxDC& dc, const wxRect& area) const;

  // The text for a value (before clamping) under a format and range.
  static std::string text_for(int value, int range, const std::optional<std::string>& format);

protected:
  wxSize DoGetBestSize() const override;

private:
  void on_paint(wxPaintEvent& event);

  int m_range;
  int m_value = 0;
  std::optional<std::string> m_format;
  std::string m_text;
};

}  // namespace corvel::gui
