/*
 * Converts between numbers, byte strings and their text forms. It writes doubles as shortest
 * round-trip decimals or comma-grouped fixed point, and parses trimmed integers and reals
 * strictly. It also reads and writes hexadecimal byte strings and decodes UTF-8 with replacement.
 * The functions keep no state, and both number parsers trim through trim first.
 */
#include "hbridge/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace corvel::hbridge {

std::string format_shortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // to_chars without a precision gives the shortest digits that read back as the same double, and
  // scientific form makes the digits and exponent easy to split: 1234.5 gives "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // e.g. "-1.2345e+03"
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  // Drop the point to keep only the significant digits: "1.2345e+03" gives digits "12345", n = 5,
  // exponent 3.
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int n = static_cast<int>(digits.size());

  // Plain notation covers exponents -4 to 15, so magnitudes from 1e-4 up to below 1e16; zero comes
  // out as "0.0" since to_chars writes "0e+00".
  if (exponent >= -4 && exponent < 16) {
    std::string out = sign;
    if (exponent >= 0) {
      // All digits lie left of the point, so pad with zeros and add ".0": digits "12" with
      // exponent 3 give "1200.0".
      if (n <= exponent + 1) {
        out += digits + std::string(static_cast<size_t>(exponent + 1 - n), '0') + ".0";
      } else {
        // Split after exponent+1 digits: "12345" with exponent 3 gives "1234.5".
        out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." + digits.substr(static_cast<size_t>(exponent + 1));
      }
    } else {
      // -exponent-1 zeros follow the point: digits "25" with exponent -3 give "0.0025".
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    return out;
  }
  std::string out = sign + digits.substr(0, 1);
  if (n > 1) out += "." + digits.substr(1);
  // The exponent is padded to at least two digits, so 1e-5 gives "1e-05" and 1.5e300 gives
  // "1.5e+300".
  return out + fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
}

std::string format_grouped(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  size_t start = (text[0] == '-') ? 1 : 0;
  size_t point = text.find('.');
  // With zero decimals fmt writes no point, so grouping counts back from the end of the text.
  if (point == std::string::npos) point = text.size();
  // Walk left from the point, inserting a comma three digits back while more than three digits
  // remain after the sign: "-1234.50" has start 1 and point 5, so a comma goes in at 2; i becomes
  // 2, which is not above 4, so the loop stops.
  for (size_t i = point; i > start + 3; i -= 3) text.insert(i - 3, 1, ',');
  return text;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int64_t> parse_integer(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars rejects a leading '+', so it is removed here; a second one is refused, so "++5"
  // fails.
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring p to reach the end rejects a valid prefix followed by more text ("12abc", "1.5"); ec
  // reports values beyond int64.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_real(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars also reads "inf" and "nan" spellings, which isfinite turns away; a comma as in
  // "1,234" stops p short of the end.
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Blanks are skipped one at a time and everything else is taken two characters per byte, so "ab
// cd" gives two bytes while "a bcd" fails; blank or empty text gives an empty vector.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // A lone digit at the end has no partner.
    if (i + 1 >= text.size()) return std::nullopt;
    const int hi = hex_digit(c), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return bytes;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string utf8_with_replacement(std::span<const uint8_t> bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    // A byte that cannot begin a sequence, a stray continuation byte or an impossible lead, is
    // replaced on its own.
    if (len == 0) {
      out += replacement;
      ++i;
      continue;
    }
    // A maximal valid prefix of a sequence is replaced as one unit, as Python and ICU do.
    size_t k = 1;
    // Only the first continuation byte has the narrowed range; the loop also stops at the end of
    // input, so a truncated sequence is treated as an invalid prefix.
    while (k < len && i + k < n) {
      const uint8_t c = bytes[i + k];
      const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++k;
    }
    if (k == len) {
      out.append(reinterpret_cast<const char*>(&bytes[i]), len);
    } else {
      out += replacement;
    }
    // Advancing by k rather than len lets the byte that broke a sequence be read again as a new
    // lead: E2 41 gives the replacement, then 'A'.
    i += k;
  }
  return out;
}

}  // namespace corvel::hbridge
