/*
 * Formats device answers and memory-read values for the console, and parses the results published
 * on the memory-read channel. Device bytes shown as text are wrapped by raw, so they print as they
 * are rather than being read as markup. Numbers are read with from_chars, which must consume the
 * whole field, and hex pairs are decoded by hand.
 */
#include "j1939/service/console_format.h"

#include <charconv>

#include "engine/text.h"
#include "j1939/service/memory_access.h"

namespace corvel::j1939 {

namespace {

std::string raw(std::string_view text) { return "[raw]" + std::string(text) + "[/raw]"; }

// Fails on empty text, on a parse error or an overflow of T, and on trailing characters, so "12x",
// or "-1" into an unsigned type, is refused.
template <class T>
bool read_number(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string pgn_answer_text(std::span<const uint8_t> data) {
  const std::vector<uint8_t> bytes(data.begin(), data.end());
  const std::string hex = "[bright-black]" + hex_text(bytes);
  // Answers of 8 bytes or fewer are always shown as hex alone; text is considered only for longer
  // data.
  if (data.size() <= 8) return hex;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!valid_utf8(text)) return hex;
  return raw(text) + " " + hex;
}

std::optional<ReadResult> parse_read_result(std::string_view text) {
  std::string_view parts[4];
  // Splits off the first three fields at semicolons, and the rest is the hex data: "1;2;3;0aFF"
  // gives device 1, space 2, object 3 and data {0x0A, 0xFF}.
  for (int i = 0; i < 3; ++i) {
    const size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, semicolon);
    text.remove_prefix(semicolon + 1);
  }
  parts[3] = text;
  ReadResult result{};
  if (!read_number(parts[0], result.device) || !read_number(parts[1], result.space) ||
      !read_number(parts[2], result.object) || parts[3].size() % 2 != 0)
    return std::nullopt;
  for (size_t i = 0; i < parts[3].size(); i += 2) {
    const int high = hex_digit(parts[3][i]);
    const int low = hex_digit(parts[3][i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    result.data.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return result;
}

std::string read_value_text(const std::vector<uint8_t>& data) {
  std::string value;
  if (data.size() == 1 || data.size() == 2 || data.size() == 4) {
    uint32_t number = 0;
    // Reads from the last byte back, so the value is little-endian: {0x34, 0x12} gives 0x1234,
    // which is 4660.
    for (size_t i = data.size(); i-- > 0;) number = number << 8 | data[i];
    value = std::to_string(number);
  } else {
    bool ascii = true;
    for (uint8_t b : data) ascii = ascii && b < 0x80;
    if (ascii && !data.empty()) value = raw(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  return value + " [bright-black]" + hex_text(data);
}

}  // namespace corvel::j1939
