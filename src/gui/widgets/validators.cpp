/*
 * Turns a text field's contents into a number and checks it against optional bounds for the two
 * wxValidator classes. field_text reads a wxTextEntry's value, or else the window label. Integer
 * text goes through parse_whole_number and floating text through parse_floating_literal. Both
 * results then go through within_bounds, which drops any bound that is absent or exactly 0.
 */
#include "gui/widgets/validators.h"

#include <wx/textctrl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "engine/command.h"

namespace corvel::gui {

namespace {

// A null window yields empty text.
std::string field_text(wxWindow* window) {
  if (auto* text = dynamic_cast<wxTextEntry*>(window)) return text->GetValue().utf8_string();
  return window ? window->GetLabel().utf8_string() : std::string();
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<double> parse_floating_literal(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  double sign = 1.0;
  std::string_view body = text;
  // One leading sign is taken off first, so the word checks and the digit loop see only the body.
  // For example, "-inf" gives -HUGE_VAL.
  if (body[0] == '+' || body[0] == '-') {
    if (body[0] == '-') sign = -1.0;
    body.remove_prefix(1);
  }
  std::string word = lower(body);
  if (word == "inf" || word == "infinity") return sign * HUGE_VAL;
  // The sign is not applied to NaN.
  if (word == "nan") return std::nan("");
  // Underscores only between digits.
  std::string digits;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '_') {
      // "1_000" keeps "1000". "_1", "1_" and "1__0" are refused because a neighbour of an
      // underscore is not a digit.
      bool between = i > 0 && i + 1 < body.size() && std::isdigit(static_cast<unsigned char>(body[i - 1])) &&
                     std::isdigit(static_cast<unsigned char>(body[i + 1]));
      if (!between) return std::nullopt;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
      return std::nullopt;
    digits += c;
  }
  // A second sign straight after the first, as in "--5" or "+-5", is refused here.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Characters that from_chars leaves unconsumed make the whole text invalid, so a partly numeric
  // text never passes.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return sign * value;
}

bool within_bounds(double value, std::optional<double> min, std::optional<double> max) {
  // A bound of exactly 0 is skipped, so min 0 lets negatives through. NaN fails both comparisons
  // and passes.
  if (min && *min != 0 && value < *min) return false;
  if (max && *max != 0 && value > *max) return false;
  return true;
}

bool integer_text_valid(std::string_view text, std::optional<double> min, std::optional<double> max) {
  try {
    // Any exception thrown while parsing counts as invalid text.
    return within_bounds(static_cast<double>(parse_whole_number(text)), min, max);
  } catch (const std::exception&) {
    return false;
  }
}

bool floating_text_valid(std::string_view text, std::optional<double> min, std::optional<double> max) {
  auto v = parse_floating_literal(text);
  return v && within_bounds(*v, min, max);
}

bool IntegerValidator::Validate(wxWindow*) { return integer_text_valid(field_text(GetWindow()), m_min, m_max); }

bool FloatingPointValidator::Validate(wxWindow*) {
  return floating_text_valid(field_text(GetWindow()), m_min, m_max);
}

}  // namespace corvel::gui
