#pragma once
// The range check every memory-access record applies to its named values, with the library's
// common text "<name> must be in range <min>-<max>, not <value>".
#include <cstdint>

#include "j1939/errors.h"
#include "j1939/tp/tp_cm.h"

namespace corvel::j1939::detail {

inline int64_t in_range(const char* name, int64_t value, int64_t min, int64_t max) {
  if (value < min || value > max) throw ValueError(range_message(name, min, max, value));
  return value;
}

}  // namespace corvel::j1939::detail
