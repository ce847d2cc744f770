/*
 * Converts a NAME between its 64-bit number, its 8-byte bus form and hexadecimal text. Both
 * decoders pass through the validating constructor, which recomposes name64.
 */
#include "j1939/name.h"

#include "j1939/errors.h"

namespace corvel::j1939 {

NAME NAME::from_name64(uint64_t v) {
  // Each mask fits its field, so the constructor's checks cannot fail; bit 48 is dropped, so
  // from_name64(1 << 48).name64() is 0.
  return NAME(Fields{.identity = static_cast<int64_t>(v & 0x1FFFFF),
                     .manufacturer_code = static_cast<int64_t>((v >> 21) & 0x7FF),
                     .ecu_instance = static_cast<int64_t>((v >> 32) & 0x7),
                     .function_instance = static_cast<int64_t>((v >> 35) & 0x1F),
                     .function = static_cast<int64_t>((v >> 40) & 0xFF),
                     .vehicle_system = static_cast<int64_t>((v >> 49) & 0x7F),
                     .vehicle_instance = static_cast<int64_t>((v >> 56) & 0xF),
                     .industry_group = static_cast<int64_t>((v >> 60) & 0x7),
                     .arbitrary_address_capable = ((v >> 63) & 1) != 0});
}

NAME NAME::from_bytes(std::span<const uint8_t> data) {
  if (data.size() != 8) throw ValueError("NAME data must be 8 bytes");
  uint64_t v = 0;
  // Byte i supplies bits 8i to 8i+7.
  for (std::size_t i = 0; i < 8; ++i) v |= uint64_t{data[i]} << (8 * i);
  return from_name64(v);
}

std::array<uint8_t, 8> NAME::to_bytes() const {
  std::array<uint8_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(m_name64 >> (8 * i));
  return out;
}

std::string NAME::hex(std::string_view sep, int bytes_per_sep) const {
  static constexpr char digits[] = "0123456789abcdef";
  const auto bytes = to_bytes();
  const int n = static_cast<int>(bytes.size());
  const int group = bytes_per_sep < 0 ? -bytes_per_sep : bytes_per_sep;
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Groups are counted from the right for a positive count, from the left for a negative one.
    if (i > 0 && group > 0 && !sep.empty()) {
      // For 8 bytes and a group of 3, a positive count puts the separator before bytes 2 and 5
      // (groups of 2, 3 and 3 bytes); a negative one puts it before bytes 3 and 6 (groups of 3, 3
      // and 2).
      const bool boundary = bytes_per_sep > 0 ? (n - i) % group == 0 : i % group == 0;
      if (boundary) out += sep;
    }
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace corvel::j1939
