#pragma once
// Builds firmware images in the MCUboot layout for the tests and the fuzz seed corpus, written
// from the format's public description: a 32-byte header padded to header_size, the body, an
// optional protected TLV area, the TLV area (SHA-256 entry first, then any others) and, for a
// whole-slot file, 0xFF padding with a boot trailer magic in the last 16 bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvel::ravuzo::test {

using Bytes = std::vector<uint8_t>;

struct TlvEntry {
  uint16_t type = 0;
  Bytes data;
};

enum class Trailer { boot_magic, boot_magic_2, blank };

struct ImagePlan {
  uint32_t load_address = 0;
  uint16_t header_size = 32;
  Bytes body = Bytes(100, 0xA5);
  uint8_t major = 1;
  uint8_t minor = 4;
  uint16_t revision = 2;
  uint32_t build = 17;
  std::vector<TlvEntry> protected_tlvs;  // none: no protected area
  bool sha256 = true;                    // SHA-256 entry first in the TLV area
  std::vector<TlvEntry> tlvs;            // further entries of the TLV area
  std::size_t slot_size = 0;             // above the image length: pad to this size with a trailer
  Trailer trailer = Trailer::boot_magic;
  uint16_t trailer_align = 8;            // alignment value before BOOT_MAGIC_2
};

struct BuiltImage {
  Bytes bytes;
  // Offsets from the image start.
  std::size_t protected_offset = 0;  // protected area's info header (== tlv_offset when none)
  std::size_t tlv_offset = 0;        // TLV area's info header
  std::size_t tlv_end = 0;           // one past the TLV area
  std::size_t sha_offset = 0;        // first byte of the SHA-256 entry's data (0 when none)
};

BuiltImage build_image(const ImagePlan& plan);

// A body of n bytes with a varied pattern.
Bytes body_pattern(std::size_t n);

// Intel HEX text for `bytes` placed at `base`, with `per_record` data bytes a record and an
// extended linear address record first and at each 64 KiB page; optional start-address record.
std::string to_hex_text(std::span<const uint8_t> bytes, uint32_t base, std::size_t per_record = 32,
                        const uint32_t* start_linear = nullptr);

// SHA-256 of the bytes, through OpenSSL's EVP interface.
Bytes sha256(std::span<const uint8_t> bytes);

}  // namespace corvel::ravuzo::test
