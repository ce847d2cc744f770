/*
 * Byte-level text helpers for ASCII blanks and case, together with a UTF-8 checker. utf8_sequence
 * decodes one multi-byte sequence and rejects malformed ones. Its three callers differ only in
 * what they do with a byte it rejects: valid_utf8 fails, drop_invalid_utf8 skips it and
 * escape_control writes it as a "\x" escape.
 */
#include "engine/text.h"

#include <cstdint>

namespace corvel {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string strip(std::string_view s) { return std::string(trim(s)); }

std::vector<std::string> split_blanks(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    // Without this check, trailing blanks would add an empty piece; "  a  bc " gives ["a", "bc"].
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence that starts at s[i] (a byte of 0x80 or more), with its
// code point; 0 when it is not one.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // n counts the continuation bytes, not the whole sequence.
  size_t n;
  if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
  else return 0;
  // The last continuation byte sits at i + n, so it must be inside `s`; a lone 0xC3 at the very
  // end fails here.
  if (i + n >= s.size()) return 0;  // truncated sequence
  for (size_t k = 1; k <= n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // For C3 A9: cp starts at 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  static constexpr uint32_t min_cp[] = {0, 0x80, 0x800, 0x10000};
  // min_cp is indexed by continuation count; C0 80 decodes to 0, below 0x80, and is rejected as
  // overlong.
  if (cp < min_cp[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n + 1;
}

void append_escape(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  out += prefix;
  // With digits 2 and value 0x1b, the shifts 4 and 0 write "1b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = utf8_sequence(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string drop_invalid_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    uint32_t cp = 0;
    const size_t n = utf8_sequence(s, i, cp);
    if (n) out.append(s.substr(i, n));
    // A rejected byte advances by one only, so the bytes after a bad lead byte are examined again
    // on their own.
    i += n ? n : 1;
  }
  return out;
}

std::string escape_control(std::string_view text, LineEnds line_ends) {
  const bool keep = line_ends == LineEnds::Keep;
  auto plain = [keep](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || (keep && c == '\n'); };
  size_t i = 0;
  while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
  // Only the untouched prefix is copied when escaping is needed.
  if (i == text.size()) return std::string(text);  // the usual case: nothing to escape

  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\r' && keep && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      i += 2;
    } else if (c < 0x80) {
      append_escape(out, "\\x", c, 2);
      ++i;
    } else {
      uint32_t cp = 0;
      size_t n = utf8_sequence(text, i, cp);
      if (n == 0) {
        append_escape(out, "\\x", c, 2);
        ++i;
      } else if (cp <= 0x9F) {
        append_escape(out, "\\u", cp, 4);
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

}  // namespace corvel
