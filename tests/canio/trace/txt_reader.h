#pragma once
// Test helper: reads Corvel's plain-text trace lines back into frames. No tool reads this format,
// so the round-trip suite reads it here, field by field, the way a person reads the columns.
#include <string>
#include <vector>

#include "python_reader.h"

namespace corvel::canio::testing {

// Fails the calling test on a line it cannot read and returns the frames read.
std::vector<ReadFrame> read_plain_text(const std::string& path);

}  // namespace corvel::canio::testing
