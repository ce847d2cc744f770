/*
 * Converts a control's text or a signal's value to a descriptor's value kind, decides whether a
 * conditional's value passes its bounds, finds the nearest numeric entry of a list and reads or
 * replaces cells of chart rows. All functions are stateless. Both number parsers use the
 * validators' own routines, and a chart row is a list of two-item (key, value) lists.
 */
#include "gui/choice_value.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "gui/widgets/validators.h"

namespace corvel::gui {

namespace {

std::string lower_word(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Strips only spaces and tabs from both ends, not newlines; all-blank input gives an empty string.
std::string trimmed(const std::string& raw) {
  auto first = raw.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
}

// Once the validator accepts the text, underscores are dropped, the sign is removed and a leading
// zero plus a letter picks the base: x gives 16, o gives 8, any other letter 2. For example
// "-0x1_F" becomes "0x1F", base 16, 31, result -31.
std::optional<int64_t> parse_integer(const std::string& text) {
  if (!integer_text_valid(text, std::nullopt, std::nullopt)) return std::nullopt;
  std::string digits;
  for (char c : text)
    if (c != '_') digits += c;
  bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && std::isalpha(static_cast<unsigned char>(digits[1]))) {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[1])));
    base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
    digits.erase(0, 2);
  }
  int64_t v = std::strtoll(digits.c_str(), nullptr, base);
  return negative ? -v : v;
}

}  // namespace

std::optional<Value> convert_choice_text(const std::string& raw, Value::Kind kind) {
  std::string text = trimmed(raw);
  switch (kind) {
    case Value::Kind::Text:
      // Text keeps the raw input, surrounding blanks included; the other kinds parse the trimmed
      // copy.
      return Value(raw);
    case Value::Kind::Bool: {
      std::string l = lower_word(text);
      if (l == "true" || l == "1" || l == "yes") return Value(true);
      if (l == "false" || l == "0" || l == "no") return Value(false);
      return std::nullopt;
    }
    case Value::Kind::Int:
      if (auto v = parse_integer(text)) return Value(*v);
      return std::nullopt;
    case Value::Kind::Real:
      if (auto v = parse_floating_literal(text)) return Value(*v);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Value> convert_choice_value(const Value& value, Value::Kind kind) {
  if (value.kind() == kind) return value;
  if (kind == Value::Kind::Real && value.is_int()) return Value(static_cast<double>(value.as_int()));
  // A real becomes an integer only when finite and whole: 3.0 gives 3, while 3.5 and infinity give
  // nothing.
  if (kind == Value::Kind::Int && value.is_real()) {
    double r = value.as_real();
    if (std::isfinite(r) && r == std::floor(r)) return Value(static_cast<int64_t>(r));
    return std::nullopt;
  }
  if (kind == Value::Kind::Text) return Value(choice_text(value));
  // None, lists and bytes are refused outright; other kinds are parsed from their text as if
  // typed.
  if (value.is_none() || value.is_list() || value.is_bytes()) return std::nullopt;
  return convert_choice_text(value.str(), kind);
}

std::string choice_text(const Value& v) { return v.is_none() ? std::string() : v.is_text() ? v.as_text() : v.str(); }

bool choice_truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    case Value::Kind::Real: return v.as_real() != 0.0;
    case Value::Kind::Text: return !v.as_text().empty();
    case Value::Kind::Bytes: return !v.as_bytes().data.empty();
    case Value::Kind::List: return !v.as_list().items.empty();
    default: return false;
  }
}

bool choice_condition_holds(const Value& value, const std::vector<Value>& bounds) {
  if (bounds.empty()) return choice_truthy(value);
  // With one bound, numbers compare as reals, so integer 1 matches 1.0; with two, both ends are
  // inclusive and any non-number fails (5 in [1, 5] holds). Bounds past the second are ignored.
  if (bounds.size() == 1) {
    if (value.is_number() && bounds[0].is_number()) return value.to_real() == bounds[0].to_real();
    return value == bounds[0];
  }
  if (!value.is_number() || !bounds[0].is_number() || !bounds[1].is_number()) return false;
  double v = value.to_real();
  return bounds[0].to_real() <= v && v <= bounds[1].to_real();
}

std::optional<size_t> nearest_choice(const std::vector<std::string>& choices, double value) {
  std::optional<size_t> best;
  double distance = 0.0;
  for (size_t i = 0; i < choices.size(); ++i) {
    auto v = parse_floating_literal(trimmed(choices[i]));
    if (!v) continue;
    double d = std::fabs(*v - value);
    // The strict comparison keeps the earliest of equal distances: for {"10", "x", "20"} and 15,
    // "x" is skipped and both numbers are 5 away, so 0 is returned.
    if (!best || d < distance) {
      best = i;
      distance = d;
    }
  }
  return best;
}

Value chart_cell(const Value& row, const std::string& key) {
  if (!row.is_list()) return {};
  // Only two-item lists count as pairs; the first with a matching key wins.
  for (const auto& pair : row.as_list().items)
    if (pair.is_list() && pair.as_list().items.size() == 2 && pair.as_list().items[0] == Value(key))
      return pair.as_list().items[1];
  return {};
}

Value with_chart_cell(const Value& row, const std::string& key, Value cell) {
  ValueList out = row.is_list() ? row.as_list() : ValueList{};
  for (auto& pair : out.items)
    if (pair.is_list() && pair.as_list().items.size() == 2 && pair.as_list().items[0] == Value(key)) {
      pair.as_list().items[1] = std::move(cell);
      return Value(std::move(out));
    }
  // No pair under the key, so a new (key, cell) pair is appended; a non-list row starts empty.
  out.items.push_back(Value(ValueList{{Value(key), std::move(cell)}, true}));
  return Value(std::move(out));
}

}  // namespace corvel::gui
