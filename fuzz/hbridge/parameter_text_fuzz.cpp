// The parameter list's text form from outside: either a list or ParameterFileError. Every loaded
// parameter then goes through its property kind's conversions, and the input doubles as a fault
// record and a string value.
#include <cstdint>
#include <string_view>

#include "hbridge/errors.h"
#include "hbridge/fault.h"
#include "hbridge/parameter_property.h"
#include "hbridge/parameter_reader.h"

using namespace corvel::hbridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto& p : parse_parameter_text(text, "fuzz.csv")) {
      (void)property_help_text(p);
      const int64_t raw = p.datadefault.value_or(0);
      switch (property_kind(p)) {
        case PropertyKind::enumeration: (void)enum_text_to_value(p, enum_value_to_text(p, raw)); break;
        case PropertyKind::integer: (void)integer_text_to_value(p, integer_value_to_text(p, raw)); break;
        case PropertyKind::real: (void)real_text_to_value(p, real_value_to_text(p, raw)); break;
        case PropertyKind::data_size: (void)data_size_text_to_value(p, data_size_value_to_text(p, raw)); break;
        case PropertyKind::string: (void)string_value_to_text(p.name); break;
        case PropertyKind::fault:
        case PropertyKind::boolean: break;
      }
    }
  } catch (const ParameterFileError&) {
  }
  if (auto record = FaultRecord::from_hex(text)) (void)record->composed_text();
  (void)string_value_to_text(text);
  return 0;
}
