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

#include "j1939/errors.h"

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

  constexpr NAME() : NAME(Fields{}) {}
  constexpr explicit NAME(const Fields& fields);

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
  static constexpr void check(int64_t value, int64_t max, const char* message) {
    if (value < 0 || value > max) throw ValueError(message);
  }

  uint32_t m_identity = 0;
  uint32_t m_manufacturer_code = 0;
  uint32_t m_ecu_instance = 0;
  uint32_t m_function_instance = 0;
  uint32_t m_function = 0;
  uint32_t m_vehicle_system = 0;
  uint32_t m_vehicle_instance = 0;
  uint32_t m_industry_group = 0;
  bool m_arbitrary_address_capable = false;
  uint64_t m_name64 = 0;
};

// Inline and constexpr so DEFAULT_NAME is a compile-time constant.
constexpr NAME::NAME(const Fields& f) {
  check(f.identity, 2097151, "Identity must be 21 bits");
  check(f.manufacturer_code, 2047, "Manufacturer code must be 0 to 2047");
  check(f.ecu_instance, 7, "ECU instance must be 0-7");
  check(f.function_instance, 31, "Function instance must be 0-31");
  check(f.function, 255, "Function must be 0-255");
  check(f.vehicle_system, 127, "Vehicle system must be 0-127");
  check(f.vehicle_instance, 15, "Vehicle instance must be 0-15");
  // A wider industry group would overwrite the arbitrary-address bit of name64.
  check(f.industry_group, 7, "Industry group must be 0-7");
  m_identity = static_cast<uint32_t>(f.identity);
  m_manufacturer_code = static_cast<uint32_t>(f.manufacturer_code);
  m_ecu_instance = static_cast<uint32_t>(f.ecu_instance);
  m_function_instance = static_cast<uint32_t>(f.function_instance);
  m_function = static_cast<uint32_t>(f.function);
  m_vehicle_system = static_cast<uint32_t>(f.vehicle_system);
  m_vehicle_instance = static_cast<uint32_t>(f.vehicle_instance);
  m_industry_group = static_cast<uint32_t>(f.industry_group);
  m_arbitrary_address_capable = f.arbitrary_address_capable;
  // Bit 48 is reserved and always composed as 0.
  m_name64 = uint64_t{m_identity} | uint64_t{m_manufacturer_code} << 21 | uint64_t{m_ecu_instance} << 32 |
             uint64_t{m_function_instance} << 35 | uint64_t{m_function} << 40 |
             uint64_t{m_vehicle_system} << 49 | uint64_t{m_vehicle_instance} << 56 |
             uint64_t{m_industry_group} << 60 | uint64_t{m_arbitrary_address_capable} << 63;
}

// The NAME with every default; name64 0x1FFFFF.
inline constexpr NAME DEFAULT_NAME{};

}  // namespace corvel::j1939
