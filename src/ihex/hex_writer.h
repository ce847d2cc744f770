#pragma once
// Writes a sparse address map as Intel HEX text, one record per line (LF), upper-case digits.
//
// Data records hold at most `max_data_bytes` bytes, start at multiples of that size unless a run
// of data begins in between, and never span a hole or a 64 KiB boundary. An extended linear
// address record (type 04) precedes the first record of every 64 KiB page other than page 0, so
// every data record's full 32-bit address is defined. The start address, if any, is written as
// its own record type (03 or 05) just before the end-of-file record ":00000001FF", which is last.
#include <cstddef>
#include <optional>
#include <string>

#include "ihex/hex_content.h"

namespace corvel::ihex {

inline constexpr std::size_t default_record_size = 16;

// Throws std::invalid_argument when max_data_bytes is not within 1..255.
std::string write_hex(const AddressMap& data, const std::optional<StartAddress>& start = std::nullopt,
                      std::size_t max_data_bytes = default_record_size);
std::string write_hex(const HexContent& content, std::size_t max_data_bytes = default_record_size);

}  // namespace corvel::ihex
