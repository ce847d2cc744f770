/*
 * Implements the grid's conversions between a parameter's raw integer and the text it shows. All
 * numeric kinds share physical = raw × scale + offset, with 1 and 0 when scale or offset is
 * absent. The way back is (value − offset) / scale, rounded half to even. property_kind decides
 * which pair of converters the grid uses for a parameter; name, help text and read-only state come
 * from the record directly.
 */
#include "hbridge/parameter_property.h"

#include <cmath>

#include <fmt/format.h>

#include "hbridge/text_format.h"

namespace corvel::hbridge {

namespace {

double scale_of(const Parameter& p) { return p.scale.value_or(1.0); }
double offset_of(const Parameter& p) { return p.offset.value_or(0.0); }
double physical(const Parameter& p, int64_t raw) { return static_cast<double>(raw) * scale_of(p) + offset_of(p); }

// Nearest integer, halves to even (the default rounding mode); nothing when out of range.
std::optional<int64_t> round_even(double v) {
  // nearbyint follows the current rounding mode, round-to-nearest-even by default: 2.5 gives 2 and
  // 3.5 gives 4. The range test comes before the cast, because converting a double beyond int64
  // (about 9.223e18) is undefined.
  const double r = std::nearbyint(v);
  if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::optional<int64_t> physical_to_raw(const Parameter& p, double value) {
  // Rounding absorbs binary error: with scale 0.1, "12.3" divides to about 123 and rounds to 123.
  // A scale of 0 gives an infinite or NaN quotient, so the text is refused.
  return round_even((value - offset_of(p)) / scale_of(p));
}

}  // namespace

PropertyKind property_kind(const Parameter& p) {
  if (!p.choices.empty()) return PropertyKind::enumeration;
  if (p.datatype.starts_with("STRING")) return PropertyKind::string;
  if (p.datatype == "FAULT") return PropertyKind::fault;
  if (p.datatype == "BOOL") return PropertyKind::boolean;
  // If either scale or offset is missing, the kind is integer, even when the units are "bytes".
  if (!p.scale || !p.offset) return PropertyKind::integer;
  // A fractional scale needs a real display even for byte counts: the data-size display shows
  // whole bytes and would hide the scaling.
  if (*p.scale != std::floor(*p.scale)) return PropertyKind::real;
  if (p.units == "bytes") return PropertyKind::data_size;
  return PropertyKind::integer;
}

std::string_view property_kind_name(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::enumeration: return "enumeration";
    case PropertyKind::string: return "string";
    case PropertyKind::fault: return "fault";
    case PropertyKind::boolean: return "boolean";
    case PropertyKind::integer: return "integer";
    case PropertyKind::real: return "real";
    case PropertyKind::data_size: return "data size";
  }
  // Reached only for a value cast outside the enumerators.
  return "?";
}

std::string property_name(const Parameter& p) { return fmt::format("{}/{}", p.space, p.obj); }

std::string property_help_text(const Parameter& p) {
  return fmt::format("{}\nDefault: {}", p.description.value_or(""), p.default_text().value_or("None"));
}

bool property_read_only(const Parameter& p) { return p.write_access == UserLevel::NOBODY; }

std::string enum_value_to_text(const Parameter& p, int64_t raw) {
  auto it = p.choices.find(raw);
  // An unlisted raw value is shown as its number; enum_text_to_value searches labels only, so that
  // number does not map back.
  return it == p.choices.end() ? std::to_string(raw) : it->second;
}

std::optional<int64_t> enum_text_to_value(const Parameter& p, std::string_view label) {
  // When labels repeat, the one with the lowest raw value wins, because the map iterates in
  // ascending order.
  for (const auto& [raw, text] : p.choices)
    if (text == label) return raw;
  return std::nullopt;
}

std::string string_value_to_text(std::string_view value) {
  if (auto bytes = parse_hex(value)) return utf8_with_replacement(*bytes);
  return std::string(value);
}

std::string integer_value_to_text(const Parameter& p, int64_t raw) {
  // Example: raw 5 with scale 0.5 is 2.5, which is shown as "2". The shortest decimal form is used
  // only when the physical value is not finite or out of int64 range.
  if (auto v = round_even(physical(p, raw))) return std::to_string(*v);
  return format_shortest(physical(p, raw));
}

std::optional<int64_t> integer_text_to_value(const Parameter& p, std::string_view text) {
  auto value = parse_real(text);
  if (!value) return std::nullopt;
  return physical_to_raw(p, *value);
}

std::string real_value_to_text(const Parameter& p, int64_t raw) {
  const double scale = scale_of(p);
  // These are exact comparisons with the literals, so a scale of 0.05 or 0.25 gets 6 decimals.
  const int decimals = scale == 0.1 ? 1 : scale == 0.01 ? 2 : scale == 0.001 ? 3 : 6;
  return format_grouped(physical(p, raw), decimals);
}

std::optional<int64_t> real_text_to_value(const Parameter& p, std::string_view text) {
  // Real values share the integer way back, so the rounding and the refusal of zero scale apply
  // here too.
  return integer_text_to_value(p, text);
}

std::string data_size_text(int64_t v) {
  // Binary thresholds. For example, 1023 gives "1,023 B" and 1536 gives "1.5 KiB"; negative counts
  // fall into the B branch.
  constexpr double KiB = 1024.0, MiB = 1048576.0, GiB = 1073741824.0, TiB = 1099511627776.0;
  const double d = static_cast<double>(v);
  if (d < KiB) return format_grouped(d, 0) + " B";
  if (d < MiB) return format_grouped(d / KiB, 1) + " KiB";
  if (d < GiB) return format_grouped(d / MiB, 1) + " MiB";
  if (d < TiB) return format_grouped(d / GiB, 1) + " GiB";
  return format_grouped(d / TiB, 1) + " TiB";
}

std::string data_size_value_to_text(const Parameter& p, int64_t raw) {
  // A physical value outside the int64 range is shown as 0 B.
  return data_size_text(round_even(physical(p, raw)).value_or(0));
}

std::optional<int64_t> data_size_text_to_value(const Parameter& p, std::string_view text) {
  // Only a plain integer is accepted, so "1.5 KiB" is refused; the byte count is then mapped back
  // through scale and offset.
  auto bytes = parse_integer(text);
  if (!bytes) return std::nullopt;
  return physical_to_raw(p, static_cast<double>(*bytes));
}

}  // namespace corvel::hbridge
