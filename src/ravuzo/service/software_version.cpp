/*
 * Turns raw bytes into UTF-8 text and takes the version out of a software identification.
 * utf8_with_replacement checks one sequence at a time with sequence_length and replaces each byte
 * that starts no well-formed sequence. reported_version then cuts the text at the first star and
 * skips a four-character label, counting characters by their lead bytes.
 */
#include "ravuzo/service/software_version.h"

namespace corvel::ravuzo {

namespace {

constexpr const char* replacement = "\xEF\xBF\xBD";
constexpr std::size_t label_characters = 4;

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when it is ill-formed.
std::size_t sequence_length(std::span<const uint8_t> d, std::size_t at) {
  const uint8_t b = d[at];
  std::size_t n = 0;
  // The bounds are narrowed below for E0, ED, F0 and F4 to reject overlong forms, surrogates and
  // code points above U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (b < 0x80) return 1;
  // C0 and C1 would only give overlong two-byte forms; they fall to the else branch along with F5
  // and above and bare continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the data counts as ill-formed.
  if (at + n > d.size()) return 0;
  if (d[at + 1] < low || d[at + 1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((d[at + i] & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string utf8_with_replacement(std::span<const uint8_t> data) {
  std::string text;
  text.reserve(data.size());
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = sequence_length(data, at);
    if (n == 0) {
      text += replacement;
      // Advances just one byte, so a valid sequence after a bad lead byte is kept: E2 41 gives the
      // replacement, then "A".
      ++at;
    } else {
      text.append(reinterpret_cast<const char*>(data.data() + at), n);
      at += n;
    }
  }
  return text;
}

std::string reported_version(std::span<const uint8_t> data) {
  std::string text = utf8_with_replacement(data);
  if (const auto star = text.find('*'); star != std::string::npos) text.resize(star);
  // Characters, not bytes: a label may hold letters beyond ASCII.
  std::size_t at = 0;
  // Example: "VER 1.4.2" skips V, E, R and the blank, leaving "1.4.2". Text with fewer than four
  // characters gives "".
  for (std::size_t skipped = 0; skipped < label_characters && at < text.size(); ++skipped) {
    ++at;
    while (at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(at);
}

}  // namespace corvel::ravuzo
