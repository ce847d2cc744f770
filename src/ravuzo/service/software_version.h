#pragma once
// The software version a device reports in its software identification (PGN 65242): the data as
// UTF-8 (undecodable bytes become U+FFFD), the text before the first "*" (all of it without one),
// less its first four characters — the devices put a 4-character label in front
// ("VER 1.4.2+17*" reports "1.4.2+17").
#include <cstdint>
#include <span>
#include <string>

namespace corvel::ravuzo {

std::string reported_version(std::span<const uint8_t> data);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string utf8_with_replacement(std::span<const uint8_t> data);

}  // namespace corvel::ravuzo
