#pragma once
// How a parameter becomes an editable property of the configuration grid, without the GUI
// toolkit: which kind of property it gets, its name and help text, and for each kind the two
// conversions between the raw value and the text shown. The grid's property classes wrap these
// functions. A text-to-value function returns nothing when the text is refused; the grid then
// keeps the previous value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hbridge/parameter.h"

namespace corvel::hbridge {

enum class PropertyKind { enumeration, string, fault, boolean, integer, real, data_size };

// First match wins: a value list; a "STRING…" type; "FAULT"; "BOOL"; scale or offset missing →
// integer; a scale that is not a whole number → real; units "bytes" → data size; else integer.
PropertyKind property_kind(const Parameter& p);
std::string_view property_kind_name(PropertyKind kind);

// "<space>/<object>", e.g. "130/0"; the configuration panel finds properties by it.
std::string property_name(const Parameter& p);
// The description (empty when absent), a line break, and "Default: " with the default text or
// "None".
std::string property_help_text(const Parameter& p);
bool property_read_only(const Parameter& p);

// Enumeration: the label of the raw value (the number itself when the list has none); a label
// back to its raw value.
std::string enum_value_to_text(const Parameter& p, int64_t raw);
std::optional<int64_t> enum_text_to_value(const Parameter& p, std::string_view label);

// String: a hexadecimal value is shown as its bytes decoded as UTF-8 (invalid sequences
// replaced); any other text as it is. The text typed is the value.
std::string string_value_to_text(std::string_view value);

// Boolean: a check box; written as 1 or 0.
inline bool bool_value_to_check(int64_t raw) { return raw != 0; }
inline int64_t bool_check_to_value(bool checked) { return checked ? 1 : 0; }

// Integer: raw × scale + offset (1 and 0 when absent), rounded to the nearest integer with halves
// to even. Back: the typed number minus offset, divided by scale, rounded likewise.
std::string integer_value_to_text(const Parameter& p, int64_t raw);
std::optional<int64_t> integer_text_to_value(const Parameter& p, std::string_view text);

// Real: the physical value with thousands separators and 1, 2 or 3 decimals for a scale of
// exactly 0.1, 0.01 or 0.001, 6 otherwise. Back: as for integers; separators are refused.
std::string real_value_to_text(const Parameter& p, int64_t raw);
std::optional<int64_t> real_text_to_value(const Parameter& p, std::string_view text);

// Data size: a byte count in B, KiB, MiB, GiB or TiB ("1,023 B", "1.5 KiB"); back: a plain
// integer number of bytes only. The parameter's scale and offset apply as for integers.
std::string data_size_text(int64_t bytes);
std::string data_size_value_to_text(const Parameter& p, int64_t raw);
std::optional<int64_t> data_size_text_to_value(const Parameter& p, std::string_view text);

}  // namespace corvel::hbridge
