#pragma once
// A firmware image file (image_format.h), read from Intel HEX text or a raw binary and checked:
// header magic, protected and plain TLV areas, the boot trailer of a whole-slot file and, when
// the image carries a SHA256 entry, the digest over header, body and protected TLV area.
//
// A name ending in ".hex" (any letter case) is read as Intel HEX, anything else as a raw binary
// placed at address 0. The header sits at the lowest address holding data. Every range the reader
// needs must hold data at each address, or loading fails with ihex::NotEnoughDataError.
//
// `load` checks into a fresh object and takes its place only when every check passed, so a failed
// load leaves an Image as it was. Errors: InvalidImageError (errors.h) for magic, trailer and
// digest faults; ihex::HexFormatError for malformed Intel HEX; ihex::NotEnoughDataError;
// std::filesystem::filesystem_error when the file cannot be read (no_such_file_or_directory when
// it does not exist).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ihex/address_map.h"
#include "ihex/hex_content.h"
#include "ravuzo/image_format.h"

namespace corvel::ravuzo {

class Image {
public:
  Image() = default;
  explicit Image(const std::filesystem::path& path);
  // An image from bytes in memory; `name` chooses the format like a file name does.
  Image(std::string_view name, std::span<const uint8_t> bytes);

  void load(const std::filesystem::path& path);
  void load(std::string_view name, std::span<const uint8_t> bytes);

  // The path (or name) as given; empty before loading.
  const std::string& filename() const { return m_filename; }
  // "1.4.2+17"; "0.0" before loading.
  std::string version() const;
  // Header + body + protected TLV area + TLV area (4 bytes of info header plus, per entry, its
  // 4-byte header and data; nothing when the area has no entries).
  uint64_t size() const;
  // The whole content as Intel HEX text, 16 data bytes a record at most (ihex/hex_writer.h).
  std::string hexdata() const;

  // Value of the first entry of the type, searching the TLV area before the protected area;
  // nothing (or `fallback`) when there is none.
  std::optional<TlvValue> get_tlv(ImageTlvType type) const;
  TlvValue get_tlv(ImageTlvType type, TlvValue fallback) const;
  // The same by numeric code; a code that is not an ImageTlvType throws std::invalid_argument.
  std::optional<TlvValue> get_tlv(uint32_t code) const;

  std::optional<uint8_t> ver_major() const { return m_ver_major; }
  std::optional<uint8_t> ver_minor() const { return m_ver_minor; }
  std::optional<uint16_t> ver_patch() const { return m_ver_patch; }
  std::optional<uint32_t> ver_tweak() const { return m_ver_tweak; }
  uint32_t load_address() const { return m_load_address; }
  uint16_t header_size() const { return m_header_size; }
  uint32_t image_size() const { return m_image_size; }
  uint16_t protected_tlv_size() const { return m_protected_tlv_size; }
  const std::vector<ImageTlv>& protected_tlvs() const { return m_protected_tlvs; }
  const std::vector<ImageTlv>& tlvs() const { return m_tlvs; }
  const ihex::AddressMap& content() const { return m_content; }
  const std::optional<ihex::StartAddress>& start_address() const { return m_start; }

private:
  // Fills the header fields and TLV lists from m_content and runs every check.
  void parse();
  // Reads TLV entries from `offset` while it is below `end`; returns the offset after the last.
  uint64_t read_entries(uint64_t offset, uint64_t end, std::vector<ImageTlv>& into) const;
  void check_trailer(uint64_t tlv_end) const;
  void check_digest(uint64_t start, std::span<const uint8_t> stored) const;

  std::string m_filename;
  ihex::AddressMap m_content;
  std::optional<ihex::StartAddress> m_start;
  std::optional<uint8_t> m_ver_major;
  std::optional<uint8_t> m_ver_minor;
  std::optional<uint16_t> m_ver_patch;
  std::optional<uint32_t> m_ver_tweak;
  uint32_t m_load_address = 0;
  uint16_t m_header_size = 0;
  uint32_t m_image_size = 0;
  uint16_t m_protected_tlv_size = 0;
  std::vector<ImageTlv> m_protected_tlvs;
  std::vector<ImageTlv> m_tlvs;
};

}  // namespace corvel::ravuzo
