/*
 * Derives provider choices and a display text from a stored device information record.
 */
#include "device/device_info.h"

#include <fmt/format.h>

namespace corvel::device {

ProviderChoices DeviceInfo::choices_with_label(const std::string& label) const {
  ProviderChoices out = m_fields.choices;
  for (auto& choice : out)
    if (choice.attr == "label") {
      choice.default_value = Value(label);
      return out;
    }
  out.push_back({"label", Value(label)});
  return out;
}

std::string DeviceInfo::text() const {
  return fmt::format("{{'provider': '{}', 'friendly_name': '{}'}}", m_fields.provider,
                     m_fields.friendly_name);
}

}  // namespace corvel::device
