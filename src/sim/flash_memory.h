#pragma once
// The application flash of a simulated boot loader, programmed the way the loader sends it: as
// binary Intel HEX records (byte count, address high, address low, record type, data, checksum),
// many to one PROGRAM_FLASH payload. Erased flash holds nothing; programmed bytes sit in a sparse
// address map.
//
// A payload is checked as a whole before anything of it is written: every record's length and
// checksum, its type (00 data, 01 end of file, 02 extended segment address, 03 start segment
// address, 04 extended linear address, 05 start linear address), the fixed lengths of the address
// records, and that no data byte lands on an address that is already programmed (flash cannot be
// written twice without an erase). A failed check throws FlashError and leaves the flash and the
// current extended address as they were. The extended address set by a 02 or 04 record carries
// over to the next payload, as the records of one file follow each other; erase starts again at 0.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "ihex/address_map.h"

namespace corvel::sim {

class FlashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The version fields of the image header at the lowest programmed address.
struct AppVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
  uint16_t revision = 0;
  uint32_t build = 0;
  // "1.4.2+17", the form the loader's image reader gives.
  std::string text() const;
  bool operator==(const AppVersion&) const = default;
};

// How much of the image a device checks before it starts the application.
enum class AppCheck : uint8_t {
  image,   // the whole image: header and TLV magics, trailer, SHA-256 digest (what MCUboot does)
  header,  // only the header magic; a half-written image starts too
};

class FlashMemory {
 public:
  // Writes the records of one payload; see the contract above. Returns the number of records.
  std::size_t program(std::span<const uint8_t> records);
  void erase();

  const ihex::AddressMap& content() const { return m_content; }

  // The version in the image header at the lowest programmed address, or nothing when that
  // address does not start a header with the image magic.
  std::optional<AppVersion> header_version() const;
  // The version of the application the device would start under `check`, or nothing when the
  // flash holds none that passes.
  std::optional<AppVersion> startable_version(AppCheck check) const;

 private:
  ihex::AddressMap m_content;
  uint32_t m_base = 0;  // extended segment or linear address of the records that follow
};

}  // namespace corvel::sim
