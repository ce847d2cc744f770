#pragma once
// Builds Intel HEX record lines with a correct checksum, so tests can state records by content.
#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace corvel::ihex::test {

inline std::string record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xff) + type;
  std::string line = fmt::format(":{:02X}{:04X}{:02X}", data.size(), offset, type);
  for (uint8_t b : data) {
    line += fmt::format("{:02X}", b);
    sum += b;
  }
  return line + fmt::format("{:02X}\n", -sum & 0xff);
}

}  // namespace corvel::ihex::test
