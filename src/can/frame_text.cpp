/*
 * Converts between CAN frames and can-utils text. parse_cansend reads cansend's `<id>#<data>` form
 * and rejects bad text with a FrameTextError that names the broken rule. candump_line writes
 * candump's log line, using hex_value and interface_name as helpers.
 */
#include "can/frame_text.h"

#include <fmt/format.h>

#include <cmath>

namespace corvel::can {

namespace {

constexpr const char* rule_identifier =
    "Bad CAN frame: the identifier is 3 hex digits (standard) or 8 (extended), then '#' and the "
    "data, "
    "e.g. 123#DEADBEEF";
constexpr const char* rule_standard = "Bad CAN frame: a standard identifier is at most 7FF";
constexpr const char* rule_extended = "Bad CAN frame: an extended identifier is at most 1FFFFFFF";
constexpr const char* rule_data =
    "Bad CAN frame: the data is up to 8 bytes of two hex digits each, '.' between bytes allowed";
constexpr const char* rule_remote =
    "Bad CAN frame: a remote frame is R, or R and its length 0 to 8";

// Returns -1 for anything that is not a hex digit, which callers treat as a rule violation.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Example: "virtual vcan0" gives "vcan0" and "a(b)" gives "a_b_"; blanks, control characters, DEL,
// '#', parentheses and brackets would split the log line's fields.
std::string interface_name(std::string_view channel) {
  // The adapter's description ("virtual vcan0") ends with the channel's own name.
  if (auto blank = channel.find_last_of(' '); blank != std::string_view::npos)
    channel = channel.substr(blank + 1);
  if (channel.empty()) return "can0";
  std::string name;
  for (char c : channel) {
    const auto u = static_cast<unsigned char>(c);
    name += (u <= ' ' || u == 0x7F || c == '#' || c == '(' || c == ')' || c == '[' || c == ']')
                ? '_'
                : c;
  }
  return name;
}

}  // namespace

canio::Message parse_cansend(std::string_view text) {
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) throw FrameTextError(rule_identifier);
  const std::string_view id_text = text.substr(0, hash);
  std::string_view data = text.substr(hash + 1);
  // Only the length decides the kind, so "0123" is rejected rather than read as a standard
  // identifier.
  if (id_text.size() != 3 && id_text.size() != 8) throw FrameTextError(rule_identifier);

  canio::Message frame;
  uint32_t id = 0;
  for (char c : id_text) {
    const int v = hex_value(c);
    if (v < 0) throw FrameTextError(rule_identifier);
    // At most 8 digits are shifted in, so the 32-bit value never overflows. Example: "123" gives
    // 0x123.
    id = id << 4 | static_cast<uint32_t>(v);
  }
  frame.is_extended_id = id_text.size() == 8;
  if (!frame.is_extended_id && id > 0x7FF) throw FrameTextError(rule_standard);
  if (frame.is_extended_id && id > 0x1FFFFFFF) throw FrameTextError(rule_extended);
  frame.arbitration_id = id;

  // Example: "123#R8" gives a remote frame with dlc 8. "123#R9" or "123#R88" are rejected. Plain
  // "R" leaves dlc as the frame's default.
  if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
    frame.is_remote_frame = true;
    if (data.size() == 1) return frame;
    if (data.size() != 2 || data[1] < '0' || data[1] > '8') throw FrameTextError(rule_remote);
    frame.dlc = static_cast<uint8_t>(data[1] - '0');
    return frame;
  }

  std::size_t count = 0;
  while (!data.empty()) {
    // Dots are skipped wherever they stand, leading, trailing or repeated.
    if (data[0] == '.') {
      data.remove_prefix(1);
      continue;
    }
    // An odd final digit, or one byte past max_data, fails here. Example: "123#DEADBEEF" stores
    // four bytes and sets dlc to 4.
    if (data.size() < 2 || count == canio::Message::max_data) throw FrameTextError(rule_data);
    const int high = hex_value(data[0]);
    const int low = hex_value(data[1]);
    if (high < 0 || low < 0) throw FrameTextError(rule_data);
    frame.data[count++] = static_cast<uint8_t>(high << 4 | low);
    data.remove_prefix(2);
  }
  frame.dlc = static_cast<uint8_t>(count);
  return frame;
}

std::string candump_line(const canio::Message& frame, std::string_view fallback_channel) {
  // Whole microseconds, so the fraction never rounds up to a seventh digit.
  const double stamp =
      std::isfinite(frame.timestamp) && frame.timestamp > 0 ? frame.timestamp : 0.0;
  // Example: 1.9999996 s rounds to 2000000 µs and prints "2.000000".
  const auto micros = static_cast<long long>(std::llround(stamp * 1e6));
  std::string line =
      fmt::format("({}.{:06}) {} ", micros / 1000000, micros % 1000000,
                  interface_name(frame.channel.empty() ? fallback_channel : frame.channel));
  if (frame.is_error_frame)
    line += fmt::format("{:08X}#", 0x20000000u | (frame.arbitration_id & 0x1FFFFFFFu));
  else if (frame.is_extended_id)
    line += fmt::format("{:08X}#", frame.arbitration_id & 0x1FFFFFFFu);
  else
    line += fmt::format("{:03X}#", frame.arbitration_id & 0x7FFu);
  if (frame.is_remote_frame) {
    line += 'R';
    // The length digit is capped at 8; a remote frame with dlc 0 shows only R.
    if (frame.dlc) line += static_cast<char>('0' + std::min<int>(frame.dlc, 8));
  } else {
    for (uint8_t byte : frame.payload()) line += fmt::format("{:02X}", byte);
  }
  line += frame.is_rx ? " R" : " T";
  return line;
}

}  // namespace corvel::can
