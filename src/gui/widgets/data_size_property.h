#pragma once
// A property-grid entry for byte counts: shown in units of powers of 1024 ("1,023 B", "1.5 KiB",
// "1.0 MiB"), read back only from a plain integer.
#include <wx/propgrid/props.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::gui {

// The text of a byte count.
std::string data_size_text(uint64_t bytes);
// A plain integer (optional sign, surrounding blanks) or nothing.
std::optional<int64_t> parse_plain_integer(std::string_view text);

class DataSizeProperty final : public wxIntProperty {
public:
  DataSizeProperty(const wxString& label = wxPG_LABEL, const wxString& name = wxPG_LABEL, long value = 0);

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
};

}  // namespace corvel::gui
