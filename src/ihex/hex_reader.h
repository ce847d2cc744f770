#pragma once
// Reads Intel HEX text (all six record types of the published format) into a sparse address map.
//
// Lines end in LF or CR LF; white space around a record and blank lines are ignored. Every record
// is checked (start code, hexadecimal digits, byte count against the record's length, checksum,
// known type, the fixed lengths of the address records). Data addresses are the current extended
// segment (type 02) or extended linear (type 04) base plus the record offset, counted on without
// wrapping at 64 KiB. A missing end-of-file record is accepted; any record after one is not.
// Data written twice to one address, and a second, different start address, are errors.
// All faults raise HexFormatError naming the line.
#include <string_view>

#include "ihex/hex_content.h"

namespace corvel::ihex {

HexContent read_hex(std::string_view text);

}  // namespace corvel::ihex
