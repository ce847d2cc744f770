#pragma once
// The 64-bit SAE J1939 NAME of a controller application, as carried by the address-claimed message
// and used for the tool's own claim. Built from its fields (validated, ValueError with the fixed
// texts) or decoded from the 64-bit number / the 8 little-endian bytes off the wire. Immutable;
// deliberately without equality: compare name64() or the fields you need.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvel::j1939 {

class NAME {
 public:
  // All fields optional, in the record's order: NAME({.identity = 39, .arbitrary_address_capable = true}).
  struct Fields {
    int64_t identity = 2097151;
    int64_t manufacturer_code = 0;
    int64_t ecu_instance = 0;
    int64_t function_instance = 0;
    int64_t function = 0;
    int64_t vehicle_system = 0;
    int64_t vehicle_instance = 0;
    int64_t industry_group = 0;
    bool arbitrary_address_capable = false;
  };

  NAME() : NAME(Fields{}) {}
  explicit NAME(const Fields& fields);

  // Each field masked to its width; the reserved bit 48 is ignored.
  static NAME from_name64(uint64_t value);
  // Exactly 8 bytes, least significant first; else ValueError "NAME data must be 8 bytes".
  static NAME from_bytes(std::span<const uint8_t> data);

  uint32_t identity() const { return m_identity; }
  uint32_t manufacturer_code() const { return m_manufacturer_code; }
  uint32_t ecu_instance() const { return m_ecu_instance; }
  uint32_t function_instance() const { return m_function_instance; }
  uint32_t function() const { return m_function; }
  uint32_t vehicle_system() const { return m_vehicle_system; }
  uint32_t vehicle_instance() const { return m_vehicle_instance; }
  uint32_t industry_group() const { return m_industry_group; }
  bool arbitrary_address_capable() const { return m_arbitrary_address_capable; }
  uint64_t name64() const { return m_name64; }

  // The bus form: the 8 bytes of name64, least significant first.
  std::array<uint8_t, 8> to_bytes() const;
  // Lower-case hexadecimal of to_bytes() with `sep` between groups of `bytes_per_sep` bytes, grouped
  // from the right (from the left when negative; no separator when 0). Default "ff ff 1f 00 ...".
  std::string hex(std::string_view sep = " ", int bytes_per_sep = 1) const;

 private:
  uint32_t m_identity;
  uint32_t m_manufacturer_code;
  uint32_t m_ecu_instance;
  uint32_t m_function_instance;
  uint32_t m_function;
  uint32_t m_vehicle_system;
  uint32_t m_vehicle_instance;
  uint32_t m_industry_group;
  bool m_arbitrary_address_capable;
  uint64_t m_name64;
};

// The NAME with every default; name64 0x1FFFFF.
inline const NAME DEFAULT_NAME{};

}  // namespace corvel::j1939
