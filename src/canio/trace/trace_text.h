#pragma once
// Small formatting steps shared by the text writers: fixed-point times from whole microseconds,
// hexadecimal identifiers and bytes, channel names and bus numbers. Each writes at `p` and returns
// the new end; callers reserve the room first. Hand-written because they run once per frame and
// must not allocate or parse a format string.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "canio/message.h"

namespace corvel::canio::trace_text {

inline constexpr char hex_upper[] = "0123456789ABCDEF";
inline constexpr char hex_lower[] = "0123456789abcdef";

// Seconds since the epoch as whole microseconds (non-finite times count as 0).
inline int64_t to_micros(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  return std::llround(seconds * 1e6);
}

inline char* put_uint(char* p, uint64_t v) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = tmp[--n];
  return p;
}

// `v` right-aligned in `width` columns, blanks in front.
inline char* put_uint_padded(char* p, uint64_t v, int width) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = n; i < width; ++i) *p++ = ' ';
  while (n) *p++ = tmp[--n];
  return p;
}

// `micros` / 10^decimals with exactly `decimals` digits after the point ("-0.000500" for -500, 6).
// The text is right-aligned in `width` columns.
inline char* put_fixed(char* p, int64_t micros, int decimals, int width = 0) {
  bool negative = micros < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
  char tmp[32];
  int n = 0;
  for (int i = 0; i < decimals; ++i) {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  tmp[n++] = '.';
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (negative) tmp[n++] = '-';
  for (int i = n; i < width; ++i) *p++ = ' ';
  while (n) *p++ = tmp[--n];
  return p;
}

// Exactly `digits` hexadecimal digits.
inline char* put_hex(char* p, uint32_t v, int digits, const char* alphabet = hex_upper) {
  for (int i = digits - 1; i >= 0; --i) p[i] = alphabet[v & 0xF], v >>= 4;
  return p + digits;
}

// Hexadecimal without leading zeros ("0" for zero).
inline char* put_hex_min(char* p, uint32_t v, const char* alphabet = hex_upper) {
  int digits = 1;
  while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
  return put_hex(p, v, digits, alphabet);
}

inline char* put_byte(char* p, uint8_t b, const char* alphabet = hex_upper) {
  p[0] = alphabet[b >> 4];
  p[1] = alphabet[b & 0xF];
  return p + 2;
}

inline char* put_text(char* p, std::string_view text) {
  for (char c : text) *p++ = c;
  return p;
}

// The identifier as the frame carries it: 29 bits when extended, else 11.
inline uint32_t frame_id(const Message& m) {
  return m.is_extended_id ? (m.arbitration_id & 0x1FFFFFFFu) : (m.arbitration_id & 0x7FFu);
}

// Number of data bytes the frame carries (the DLC, at most 8).
inline uint8_t frame_dlc(const Message& m) { return m.dlc > 8 ? 8 : m.dlc; }

// Zero-based bus number of a channel name: its trailing decimal digits ("can1" → 1, "vcan0" → 0,
// "2" → 2); 0 when there are none. Capped so that the 1-based number fits 16 bits.
inline unsigned bus_index(std::string_view channel) {
  std::size_t start = channel.size();
  while (start > 0 && channel[start - 1] >= '0' && channel[start - 1] <= '9') --start;
  unsigned value = 0;
  for (std::size_t i = start; i < channel.size(); ++i) {
    value = value * 10 + static_cast<unsigned>(channel[i] - '0');
    if (value >= 65534) return 65534;
  }
  return value;
}

// Longest interface name written by put_interface_name.
inline constexpr std::size_t max_interface_name = 32;

// The channel as a candump interface name: "can0" when unknown, "can<n>" for a bare number, and
// blanks or control characters replaced so the line keeps its fields.
inline char* put_interface_name(char* p, std::string_view channel) {
  if (channel.empty()) return put_text(p, "can0");
  if (channel.size() > max_interface_name - 3) channel = channel.substr(0, max_interface_name - 3);
  bool digits_only = true;
  for (char c : channel) digits_only = digits_only && c >= '0' && c <= '9';
  if (digits_only) p = put_text(p, "can");
  for (char c : channel) {
    auto u = static_cast<unsigned char>(c);
    *p++ = (u <= ' ' || u == 0x7F || c == '#' || c == '(' || c == ')') ? '_' : c;
  }
  return p;
}

}  // namespace corvel::canio::trace_text
