#pragma once
// Small formatting steps shared by the text writers: fixed-point times from whole microseconds,
// hexadecimal identifiers and bytes, channel names and bus numbers. Each writes at `p` and returns
// the new end; callers reserve the room first. Hand-written because they run once per frame and
// must not allocate or parse a format string.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "canio/message.h"

namespace corvel::canio::trace_text {

inline constexpr char hex_upper[] = "0123456789ABCDEF";
inline constexpr char hex_lower[] = "0123456789abcdef";

// Seconds since the epoch as whole microseconds, halves rounded away from zero (non-finite times
// count as 0, times beyond ±292,000 years are clamped). Inline arithmetic instead of llround,
// which is a library call on every frame.
inline int64_t to_micros(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  const double x = seconds * 1e6;
  if (!(x > -9.2e18 && x < 9.2e18)) return x < 0 ? -9200000000000000000 : 9200000000000000000;
  int64_t whole = static_cast<int64_t>(x);  // towards zero; x - whole is exact
  const double fraction = x - static_cast<double>(whole);
  if (fraction >= 0.5) ++whole;
  else if (fraction <= -0.5) --whole;
  return whole;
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

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly six decimal digits of `v` (< 1000000).
inline char* put_six_digits(char* p, uint32_t v) {
  const uint32_t high = v / 10000, middle = v / 100 % 100, low = v % 100;
  std::memcpy(p, digit_pairs + 2 * high, 2);
  std::memcpy(p + 2, digit_pairs + 2 * middle, 2);
  std::memcpy(p + 4, digit_pairs + 2 * low, 2);
  return p + 6;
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

// Epoch times as "<seconds>.<six digits>", like put_fixed(p, micros, 6, width) but remembering the
// text of the whole seconds: the frames of one second share it, so a line formats six digits
// instead of sixteen. One per writer (not thread-safe; the writer's lock guards it). Writes up to
// 24 bytes past the end of the text, which the callers' reservations leave room for.
class EpochText {
public:
  char* put(char* p, int64_t micros, int width = 0) {
    if (micros < 0) return put_fixed(p, micros, 6, width);
    const uint64_t seconds = static_cast<uint64_t>(micros) / 1000000;
    if (seconds != m_seconds || m_length == 0) {
      m_seconds = seconds;
      m_length = static_cast<int>(put_uint(m_text, seconds) - m_text);
    }
    for (int i = m_length + 7; i < width; ++i) *p++ = ' ';
    std::memcpy(p, m_text, sizeof m_text);
    p += m_length;
    *p++ = '.';
    return put_six_digits(p, static_cast<uint32_t>(static_cast<uint64_t>(micros) % 1000000));
  }

private:
  uint64_t m_seconds = 0;
  int m_length = 0;  // 0: nothing remembered yet
  char m_text[24] = {};
};

// The two hexadecimal digits of every byte value, upper or lower case: one table load per byte.
struct HexPairs {
  char text[512];
  constexpr explicit HexPairs(const char* alphabet) : text{} {
    for (int b = 0; b < 256; ++b) {
      text[2 * b] = alphabet[b >> 4];
      text[2 * b + 1] = alphabet[b & 0xF];
    }
  }
};
inline constexpr HexPairs hex_pairs_upper{hex_upper};
inline constexpr HexPairs hex_pairs_lower{hex_lower};

inline char* put_byte(char* p, uint8_t b, const char* alphabet = hex_upper) {
  const HexPairs& pairs = alphabet == hex_lower ? hex_pairs_lower : hex_pairs_upper;
  std::memcpy(p, pairs.text + 2 * b, 2);
  return p + 2;
}

// Exactly `digits` hexadecimal digits.
inline char* put_hex(char* p, uint32_t v, int digits, const char* alphabet = hex_upper) {
  if (digits == 8) {  // extended identifiers: four table loads
    for (int i = 3; i >= 0; --i, v >>= 8) put_byte(p + 2 * i, static_cast<uint8_t>(v), alphabet);
    return p + 8;
  }
  for (int i = digits - 1; i >= 0; --i) p[i] = alphabet[v & 0xF], v >>= 4;
  return p + digits;
}

// Hexadecimal without leading zeros ("0" for zero).
inline char* put_hex_min(char* p, uint32_t v, const char* alphabet = hex_upper) {
  int digits = 1;
  while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
  return put_hex(p, v, digits, alphabet);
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
