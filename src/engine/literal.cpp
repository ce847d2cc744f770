/*
 * Parses Python-style literal text into Value and converts setting text to an expected kind.
 * LiteralParser is a recursive-descent parser with one cursor over a string_view. value()
 * dispatches on the first character to brackets, quoted strings, numbers or words. Nesting is
 * capped by max_depth, and every failure returns nullopt instead of throwing. Dicts become lists
 * of key/value tuples. read_as uses the same integer and real readers for Int and Real and
 * parse_literal for List and Bytes, returning fallback when the text does not fit.
 */
#include "engine/literal.h"

#include "engine/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvel {

namespace {

// value() fails once nesting reaches this depth, so very deep bracket nesting ends in nullopt
// rather than unbounded recursion.
constexpr int max_depth = 100;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) {
  // Bytes from 0x80 up count as identifier characters, so UTF-8 letters stay inside a word.
  return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         static_cast<unsigned char>(c) >= 0x80;
}
// Lowers ASCII letters only, independent of the C locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Encodes a code point as 1 to 4 UTF-8 bytes: 0xE9 becomes 0xC3 0xA9, that is 0xC0 | 3 and 0x80 |
// 0x29.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Unsigned decimal real: digits with an optional point and fraction and an optional exponent, or
// the words inf / infinity / nan. The caller handles the sign. Ranges beyond double become
// infinity or zero, as the usual readers do.
std::optional<double> unsigned_real(std::string_view s) {
  // These words match in any case here ("INF", "Infinity"), unlike the parser's word(), which
  // takes only lowercase inf and nan.
  if (iequals(s, "inf") || iequals(s, "infinity")) return std::numeric_limits<double>::infinity();
  if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on either side of the point: "." and "e5" are rejected, while
  // ".5" and "5." pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent needs digits, so "1e" and "1e+" are rejected.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, such as a second point or letters, rejects the whole text.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // On out_of_range, from_chars leaves v unmodified, so the result is decided here. For example,
  // "1e400" gives exp10 400 and magnitude 1, so the result is infinity.
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the position of the first significant digit.
    long long exp10 = 0;
    size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view digits = s.substr(e + 1);
      bool neg = !digits.empty() && digits[0] == '-';
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
      long long x = 0;
      // Exponent digits are clamped at one billion so that huge exponents cannot overflow x.
      for (char c : digits) x = std::min<long long>(x * 10 + (c - '0'), 1'000'000'000);
      exp10 = neg ? -x : x;
    }
    std::string_view mant = s.substr(0, e);
    size_t point = mant.find('.');
    size_t first = mant.find_first_of("123456789");
    // A mantissa of only zeros means the value is zero.
    if (first == std::string_view::npos) return 0.0;
    long long int_len = static_cast<long long>(point == std::string_view::npos ? mant.size() : point);
    // first counts the '.' when the first significant digit lies after it, so 1 is added back.
    // "0.001" gives 1 - 4 + 1 = -2; with exponent -400 the sum is negative, so the result is 0.0.
    long long magnitude = int_len - static_cast<long long>(first) + (point != std::string_view::npos && first > point ? 1 : 0);
    return (magnitude + exp10 > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Takes an optional sign, then only ASCII digits, with no blanks. The magnitude may reach 2^63 for
// negatives, so "-9223372036854775808" parses and "9223372036854775808" does not.
std::optional<int64_t> signed_decimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (mag > limit) return std::nullopt;
  // 0 - mag wraps in uint64_t, giving INT64_MIN for a magnitude of 2^63.
  return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

class LiteralParser {
public:
  explicit LiteralParser(std::string_view text) : m_s(text) {}

  // Blanks may surround the one value; anything after it fails the whole parse.
  std::optional<Value> parse_all() {
    auto v = value(0);
    if (!v) return std::nullopt;
    skip_blanks();
    if (m_i != m_s.size()) return std::nullopt;
    return v;
  }

private:
  std::string_view m_s;
  size_t m_i = 0;

  bool at_end() const { return m_i >= m_s.size(); }
  char peek() const { return at_end() ? '\0' : m_s[m_i]; }
  void skip_blanks() {
    while (!at_end() && is_blank(m_s[m_i])) ++m_i;
  }
  // Consumes c only when it is the next non-blank character.
  bool take(char c) {
    skip_blanks();
    if (peek() != c) return false;
    ++m_i;
    return true;
  }

  std::optional<Value> value(int depth) {
    if (depth >= max_depth) return std::nullopt;
    skip_blanks();
    if (at_end()) return std::nullopt;
    char c = peek();
    if (c == '[') return sequence(depth, ']', false);
    if (c == '(') return parenthesised(depth);
    if (c == '{') return map(depth);
    if (c == '\'' || c == '"') return quoted(false, false);
    // A leading sign, point or digit goes to number(), so ".5" and "-inf" are numbers; bare inf
    // and nan are words.
    if (c == '+' || c == '-' || c == '.' || is_digit(c)) return number();
    if (is_ident(c)) return word();
    return std::nullopt;
  }

  // Items up to the closing bracket, with an optional trailing comma.
  std::optional<std::vector<Value>> items(int depth, char close, bool& had_comma) {
    std::vector<Value> out;
    had_comma = false;
    // An empty bracket pair gives an empty list.
    if (take(close)) return out;
    for (;;) {
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
      if (take(close)) return out;
      // Items need commas between them: "[1 2]" fails, and "[,]" fails because value() rejects the
      // comma, while "[1,]" passes.
      if (!take(',')) return std::nullopt;
      had_comma = true;
      if (take(close)) return out;
    }
  }

  std::optional<Value> sequence(int depth, char close, bool tuple) {
    ++m_i;  // the opening bracket
    bool had_comma = false;
    auto list = items(depth, close, had_comma);
    if (!list) return std::nullopt;
    // tuple is the flag passed in; square brackets pass false.
    return Value(ValueList{std::move(*list), tuple});
  }

  std::optional<Value> parenthesised(int depth) {
    ++m_i;
    bool had_comma = false;
    // had_comma tells "(1,)", a one-item tuple, apart from "(1)", which is just 1.
    auto list = items(depth, ')', had_comma);
    if (!list) return std::nullopt;
    // "(x)" is x itself; "()" and anything with a comma is a tuple.
    if (list->size() == 1 && !had_comma) return std::move(list->front());
    return Value(ValueList{std::move(*list), true});
  }

  std::optional<Value> map(int depth) {
    ++m_i;
    std::vector<Value> pairs;
    // A dict becomes a plain list of 2-tuples: "{'a': 1}" gives [('a', 1)], and repeated keys are
    // all kept, in order.
    if (take('}')) return Value(ValueList{std::move(pairs), false});
    for (;;) {
      auto k = value(depth + 1);
      // Each key must be followed by a colon.
      if (!k || !take(':')) return std::nullopt;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      pairs.emplace_back(ValueList{{std::move(*k), std::move(*v)}, true});
      if (take('}')) break;
      if (!take(',')) return std::nullopt;
      if (take('}')) break;
    }
    return Value(ValueList{std::move(pairs), false});
  }

  // Keywords are case-sensitive, so "true" and "none" fail.
  std::optional<Value> word() {
    size_t start = m_i;
    while (!at_end() && is_ident(m_s[m_i])) ++m_i;
    std::string_view w = m_s.substr(start, m_i - start);
    if (w == "True") return Value(true);
    if (w == "False") return Value(false);
    if (w == "None") return Value();
    if (w == "inf") return Value(std::numeric_limits<double>::infinity());
    if (w == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
    // String prefixes: u, r, b and their combinations br / rb.
    if (!at_end() && (peek() == '\'' || peek() == '"') && w.size() <= 2) {
      // A one- or two-letter word directly before a quote is a string prefix. Each of r, b and u
      // may appear at most once, in any case, and u never with the others, so "rb'x'" passes and
      // "ur'x'" fails.
      bool raw = false, bytes = false, unicode = false;
      for (char c : w) {
        char l = lower(c);
        if (l == 'r' && !raw) raw = true;
        else if (l == 'b' && !bytes) bytes = true;
        else if (l == 'u' && !unicode) unicode = true;
        else return std::nullopt;
      }
      if (unicode && (raw || bytes)) return std::nullopt;
      return quoted(raw, bytes);
    }
    // Any other bare word is not a literal.
    return std::nullopt;
  }

  std::optional<Value> number() {
    bool neg = false;
    // Signs fold, with blanks allowed between them: "- -5" gives 5 and "+-5" gives -5.
    while (!at_end() && (peek() == '+' || peek() == '-')) {
      if (peek() == '-') neg = !neg;
      ++m_i;
      skip_blanks();
    }
    // start lies after the signs, so the text read from here is unsigned.
    size_t start = m_i;
    // Accepts 0x, 0o and 0b prefixes in either case. The digits run over all identifier
    // characters, so "0x1g" and a bare "0x" fail in from_chars.
    if (m_i + 1 < m_s.size() && m_s[m_i] == '0' && is_ident(m_s[m_i + 1]) &&
        std::string_view("xXoObB").find(m_s[m_i + 1]) != std::string_view::npos) {
      int base = lower(m_s[m_i + 1]) == 'x' ? 16 : lower(m_s[m_i + 1]) == 'o' ? 8 : 2;
      m_i += 2;
      size_t digits = m_i;
      while (!at_end() && is_ident(peek())) ++m_i;
      std::string_view d = m_s.substr(digits, m_i - digits);
      uint64_t mag = 0;
      auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), mag, base);
      if (d.empty() || ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
      return whole(mag, neg);
    }
    // After a sign, 'i' and 'n' can only start inf or nan.
    if (!at_end() && peek() == 'i') return special(neg, "inf");
    if (!at_end() && peek() == 'n') return special(neg, "nan");
    while (!at_end() && (is_digit(peek()) || peek() == '.')) ++m_i;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++m_i;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++m_i;
      while (!at_end() && is_digit(peek())) ++m_i;
    }
    // A letter glued to the number rejects it.
    if (!at_end() && is_ident(peek())) return std::nullopt;  // "12abc", "1j"
    std::string_view t = m_s.substr(start, m_i - start);
    if (t.empty()) return std::nullopt;
    // A point or an exponent marks a real; "1.2.3" is collected here and then rejected by
    // unsigned_real.
    bool real = t.find_first_of(".eE") != std::string_view::npos;
    if (!real) {
      // No leading zeros on a non-zero whole number: "0123" (a part number, say) stays text.
      if (t.size() > 1 && t[0] == '0' && t.find_first_not_of('0') != std::string_view::npos)
        return std::nullopt;
      uint64_t mag = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), mag);
      // Above 2^64 - 1, from_chars reports out of range, so the text fails.
      if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
      return whole(mag, neg);
    }
    auto r = unsigned_real(t);
    if (!r) return std::nullopt;
    return Value(neg ? -*r : *r);
  }

  std::optional<Value> special(bool neg, std::string_view name) {
    // Lowercase only, and no identifier character may follow, so "-Inf" and "-infinity" fail.
    if (m_s.substr(m_i, name.size()) != name) return std::nullopt;
    m_i += name.size();
    if (!at_end() && is_ident(peek())) return std::nullopt;
    double v = name == "inf" ? std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::quiet_NaN();
    return Value(neg ? -v : v);
  }

  // Same bounds as signed_decimal: at most 2^63 - 1 when positive and 2^63 when negative.
  static std::optional<Value> whole(uint64_t mag, bool neg) {
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    if (mag > limit) return std::nullopt;
    return Value(neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag));
  }

  // Reads exactly n hex digits in upper or lower case; the cursor moves only on success.
  std::optional<uint32_t> hex_digits(size_t n) {
    if (m_i + n > m_s.size()) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(m_s.data() + m_i, m_s.data() + m_i + n, v, 16);
    if (ec != std::errc() || end != m_s.data() + m_i + n) return std::nullopt;
    m_i += n;
    return v;
  }

  std::optional<Value> quoted(bool raw, bool bytes) {
    // This is the opening quote. Only the same character closes the string, so the other quote is
    // plain text inside.
    char q = m_s[m_i++];
    std::string out;
    for (;;) {
      if (at_end()) return std::nullopt;
      char c = m_s[m_i++];
      if (c == q) break;
      if (c == '\n' || c == '\r') return std::nullopt;  // single-line literals only
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character leaves the string unclosed.
      if (at_end()) return std::nullopt;
      char e = m_s[m_i++];
      if (raw) {  // a raw literal keeps the backslash; it only stops the quote from ending it
        out += '\\';
        out += e;
        continue;
      }
      switch (e) {
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\n': break;  // line continuation
        case 'x': {
          auto v = hex_digits(2);
          if (!v) return std::nullopt;
          // \x gives one byte in bytes but a code point in text, so \xe9 becomes two UTF-8 bytes
          // there.
          if (bytes) out += static_cast<char>(*v);
          else append_utf8(out, *v);
          break;
        }
        case 'u':
        case 'U': {
          if (bytes) {  // not an escape in bytes
            out += '\\';
            out += e;
            break;
          }
          auto v = hex_digits(e == 'u' ? 4 : 8);
          // Code points above 0x10FFFF and surrogates from 0xD800 to 0xDFFF are rejected.
          if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
          append_utf8(out, *v);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            uint32_t v = static_cast<uint32_t>(e - '0');
            // Octal escapes take up to three digits: \101 is 65, that is 'A'.
            for (int k = 0; k < 2 && !at_end() && peek() >= '0' && peek() <= '7'; ++k)
              v = v * 8 + static_cast<uint32_t>(m_s[m_i++] - '0');
            if (bytes) {
              // In bytes, a value over 0xFF such as \777 (511) fails; text stores it as a code
              // point.
              if (v > 0xFF) return std::nullopt;
              out += static_cast<char>(v);
            } else {
              append_utf8(out, v);
            }
          } else {
            // Unknown escapes keep their backslash, so \q stays two characters.
            out += '\\';
            out += e;
          }
      }
    }
    if (bytes) return Value(Bytes{std::move(out)});
    return Value(std::move(out));
  }
};

}  // namespace

std::string written_form(const Value& v) { return v.str(); }

std::optional<Value> parse_literal(std::string_view text) { return LiteralParser(text).parse_all(); }

Value read_as(Value::Kind kind, std::string_view text, const Value& fallback) {
  switch (kind) {
    case Value::Kind::None:
    case Value::Kind::Text:
      return Value(std::string(text));
    case Value::Kind::Bool:
      // Only the exact text "True" is true; everything else gives false, and fallback is never
      // used.
      return Value(text == "True");
    case Value::Kind::Int:
      // Surrounding blanks are trimmed; text that is not a whole decimal integer in range gives
      // fallback.
      if (auto v = signed_decimal(trim(text))) return Value(*v);
      return fallback;
    case Value::Kind::Real: {
      // The sign is handled here, then unsigned_real reads the rest, so " -1.5e3 " gives -1500.
      std::string_view t = trim(text);
      bool neg = false;
      if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
      }
      if (auto v = unsigned_real(t)) return Value(neg ? -*v : *v);
      return fallback;
    }
    case Value::Kind::List: {
      auto v = parse_literal(text);
      // Text that parses to another kind, such as a number, gives fallback.
      if (v && v->is_list()) return *v;
      return fallback;
    }
    case Value::Kind::Bytes: {
      auto v = parse_literal(text);
      if (v && v->is_bytes()) return *v;
      return fallback;
    }
  }
  // Reached only for a kind value outside the enumerators.
  return fallback;
}

}  // namespace corvel
