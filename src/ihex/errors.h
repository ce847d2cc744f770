#pragma once
// Errors of the Intel HEX library. Every error is a HexError; the messages are meant for the user
// as they stand (they name the line and the fault, or the address that holds no data).
//   HexFormatError      — the reader met malformed text; carries the 1-based line number.
//   NotEnoughDataError  — a read of an address range reached a hole or ran past the data.
//   AddressOverlapError — data was written to an address that already holds data.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvel::ihex {

class HexError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "Intel HEX line 7: bad checksum 0x3e, expected 0x3f"
class HexFormatError : public HexError {
public:
  HexFormatError(std::size_t line, const std::string& what);
  std::size_t line() const { return m_line; }

private:
  std::size_t m_line;
};

// "Not enough data: no byte at address 0x0000101c (reading 28 bytes from 0x00001000)"
class NotEnoughDataError : public HexError {
public:
  NotEnoughDataError(uint64_t missing, uint64_t start, uint64_t size);
  uint64_t missing_address() const { return m_missing; }

private:
  uint64_t m_missing;
};

// "Address 0x00000010 already holds data"
class AddressOverlapError : public HexError {
public:
  explicit AddressOverlapError(uint64_t address);
  uint64_t address() const { return m_address; }

private:
  uint64_t m_address;
};

}  // namespace corvel::ihex
