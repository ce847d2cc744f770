/*
 * Turns a parameter's raw default into help text: a value-list label, a scaled physical value with
 * units, or the plain number.
 */
#include "hbridge/parameter.h"

#include "hbridge/text_format.h"

namespace corvel::hbridge {

std::optional<std::string> Parameter::default_text() const {
  if (!datadefault) return std::nullopt;
  if (!choices.empty()) {
    auto it = choices.find(*datadefault);
    if (it == choices.end()) return std::nullopt;
    return it->second;
  }
  // Both scale and offset are needed here; if only one is given, the raw number is shown. Example:
  // raw 24, scale 0.5, offset 0, units V gives "12.0 V".
  if (scale && offset) {
    std::string text = format_shortest(static_cast<double>(*datadefault) * *scale + *offset);
    if (units) text += " " + *units;
    return text;
  }
  return std::to_string(*datadefault);
}

}  // namespace corvel::hbridge
