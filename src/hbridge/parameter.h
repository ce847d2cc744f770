#pragma once
// One memory object of the H-bridge module: where it lives (space, object), who may read and write
// it, its raw limits and default, how raw values scale to physical ones, and its value list. A
// plain record filled by the parameter readers (parameter_reader.h), which check every field.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hbridge/user_level.h"

namespace corvel::hbridge {

struct Parameter {
  std::string name;      // label shown in the grid
  std::string datatype;  // "STRING…", "FAULT", "BOOL"; anything else is numeric
  int64_t space = 0;     // memory space (the memory-access pointer extension)
  int64_t obj = 0;       // object number within the space (the memory-access pointer)
  UserLevel read_access = UserLevel::EVERYBODY;
  UserLevel write_access = UserLevel::EVERYBODY;  // NOBODY: read-only
  bool persistent = false;
  std::optional<int64_t> datadefault;
  std::optional<int64_t> datamin;
  std::optional<int64_t> datamax;
  std::optional<double> scale;   // physical = raw × scale + offset
  std::optional<double> offset;
  std::optional<std::string> units;  // "bytes" selects the data-size display
  std::map<int64_t, std::string> choices;  // value list; empty when the object has none
  std::optional<std::string> description;
  std::optional<std::string> notes;  // text form only
  bool supported = false;

  // The default as the grid's help text shows it: absent without `datadefault`; the label of the
  // default when there is a value list (absent if unlisted); the physical value in shortest form
  // plus " " and the units when both scale and offset are given ("12.0 V"); else the raw number.
  std::optional<std::string> default_text() const;

  bool operator==(const Parameter&) const = default;
};

}  // namespace corvel::hbridge
