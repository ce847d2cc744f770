#pragma once
// What an Intel HEX file holds: the data as a sparse address map and, optionally, the start
// address of the program (record type 03 or 05), which a rewritten file carries over.
#include <cstdint>
#include <optional>

#include "ihex/address_map.h"

namespace corvel::ihex {

// Intel HEX record types.
enum class RecordType : uint8_t {
  data = 0x00,
  end_of_file = 0x01,
  extended_segment_address = 0x02,
  start_segment_address = 0x03,
  extended_linear_address = 0x04,
  start_linear_address = 0x05,
};

struct StartAddress {
  enum class Kind : uint8_t { segment = 0x03, linear = 0x05 };
  Kind kind = Kind::linear;
  uint32_t value = 0;  // segment: CS in the high 16 bits, IP in the low 16; linear: EIP
  bool operator==(const StartAddress&) const = default;
};

struct HexContent {
  AddressMap data;
  std::optional<StartAddress> start;
};

}  // namespace corvel::ihex
