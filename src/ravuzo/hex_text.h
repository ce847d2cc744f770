#pragma once
// Bytes as lower-case hexadecimal digits without separators, as the loader's messages show them.
#include <cstdint>
#include <span>
#include <string>

namespace corvel::ravuzo {

inline std::string hex_text(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0f]);
  }
  return text;
}

}  // namespace corvel::ravuzo
