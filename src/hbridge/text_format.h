#pragma once
// Number and byte texts shared by the parameter readers and the property rules: the shortest
// decimal form of a double ("12.0", "0.5", "1e+16"), grouped fixed-point ("1,234.5"), strict
// number parsing, hexadecimal byte strings and UTF-8 decoding with replacement.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::hbridge {

// Shortest decimal text that reads back as the same double; whole numbers keep ".0" and
// exponent form is used below 1e-4 and from 1e16 on ("1e-05", "1e+16").
std::string format_shortest(double value);

// Fixed-point text with `decimals` decimals and commas between thousands: "-1,234.50".
std::string format_grouped(double value, int decimals);

// Blanks (space, tab, CR, LF) removed from both ends.
std::string_view trim(std::string_view text);

// A decimal integer with optional sign and surrounding blanks; nothing for anything else.
std::optional<int64_t> parse_integer(std::string_view text);
// A finite decimal real (sign, fraction and exponent allowed) with surrounding blanks; nothing for
// anything else, thousands separators included.
std::optional<double> parse_real(std::string_view text);

// Hexadecimal byte pairs, blanks allowed between pairs; nothing when the text is not that.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text);
std::string to_hex(std::span<const uint8_t> bytes);

// Bytes decoded as UTF-8; every invalid sequence becomes U+FFFD.
std::string utf8_with_replacement(std::span<const uint8_t> bytes);

}  // namespace corvel::hbridge
