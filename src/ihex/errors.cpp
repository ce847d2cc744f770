/*
 * Builds each error's user message with fmt and keeps the number the caller can query; addresses
 * are zero-padded to eight hex digits.
 */
#include "ihex/errors.h"

#include <fmt/format.h>

namespace corvel::ihex {

HexFormatError::HexFormatError(std::size_t line, const std::string& what)
    : HexError(fmt::format("Intel HEX line {}: {}", line, what)), m_line(line) {}

NotEnoughDataError::NotEnoughDataError(uint64_t missing, uint64_t start, uint64_t size)
    : HexError(fmt::format("Not enough data: no byte at address 0x{:08x} (reading {} bytes from 0x{:08x})",
                           missing, size, start)),
      m_missing(missing) {}

AddressOverlapError::AddressOverlapError(uint64_t address)
    : HexError(fmt::format("Address 0x{:08x} already holds data", address)), m_address(address) {}

}  // namespace corvel::ihex
