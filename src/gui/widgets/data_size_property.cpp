/*
 * Byte-count formatting and parsing for DataSizeProperty. data_size_text picks the largest unit
 * not above the value, divides to one decimal and groups the integer part by thousands.
 * StringToValue accepts only what parse_plain_integer reads.
 */
#include "gui/widgets/data_size_property.h"

#include <fmt/format.h>

#include <cctype>

#include "gui/widgets/constants.h"

namespace corvel::gui {

namespace {

// Digits grouped by three with commas: "1234567" -> "1,234,567".
std::string group_thousands(std::string digits) {
  size_t dot = digits.find('.');
  size_t end = dot == std::string::npos ? digits.size() : dot;
  // Commas go in from the right of the integer part, so decimals stay ungrouped: "1234567" gets a
  // comma at 4, then at 1, giving "1,234,567".
  for (size_t i = end; i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

std::string scaled(uint64_t bytes, uint64_t unit, const char* name) {
  // For 1536 bytes: 1536 / 1024 = 1.5, so the text is "1.5 KiB".
  return group_thousands(fmt::format("{:.1f}", static_cast<double>(bytes) / static_cast<double>(unit))) + " " + name;
}

}  // namespace

std::string data_size_text(uint64_t v) {
  if (v < SIZE_KiB) return group_thousands(std::to_string(v)) + " B";
  if (v < SIZE_MiB) return scaled(v, SIZE_KiB, "KiB");
  if (v < SIZE_GiB) return scaled(v, SIZE_MiB, "MiB");
  if (v < SIZE_TiB) return scaled(v, SIZE_GiB, "GiB");
  return scaled(v, SIZE_TiB, "TiB");
}

std::optional<int64_t> parse_plain_integer(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // A lone sign is not a number.
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
  try {
    // Digits that overflow 64 bits make stoll throw, and that yields nothing.
    return std::stoll(std::string(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

DataSizeProperty::DataSizeProperty(const wxString& label, const wxString& name, long value)
    : wxIntProperty(label, name, value) {}

wxString DataSizeProperty::ValueToString(wxVariant& value, int) const {
  long long v = value.IsNull() ? 0 : value.GetLongLong().GetValue();
  // Negative values cannot go through the unsigned formatter, so they are shown as plain integers.
  if (v < 0) return wxString::Format("%lld", v);
  return wxString::FromUTF8(data_size_text(static_cast<uint64_t>(v)));
}

bool DataSizeProperty::StringToValue(wxVariant& variant, const wxString& text, int) const {
  auto v = parse_plain_integer(text.utf8_string());
  if (!v) return false;
  // Returning false when the value is unchanged tells the grid there is nothing to store.
  if (!variant.IsNull() && variant.GetLongLong().GetValue() == *v) return false;
  variant = wxVariant(wxLongLong(*v));
  return true;
}

}  // namespace corvel::gui
