#pragma once
// Constants and TLV records of the firmware image format (the public MCUboot image layout): a
// header, the body, an optional protected TLV area, a TLV area and, for a whole-slot file, a
// boot trailer. All numbers in an image are little-endian.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvel::ravuzo {

inline constexpr uint32_t IMAGE_MAGIC = 0x96F3B83D;
inline constexpr uint16_t TLV_INFO_MAGIC = 0x6907;
inline constexpr uint16_t TLV_PROT_INFO_MAGIC = 0x6908;
inline constexpr std::size_t TLV_INFO_SIZE = 4;
inline constexpr std::size_t IMAGE_HEADER_READ_SIZE = 28;
inline constexpr std::array<uint8_t, 16> BOOT_MAGIC{0x77, 0xC2, 0x95, 0xF3, 0x60, 0xD2, 0xEF, 0x7F,
                                                    0x35, 0x52, 0x50, 0x0F, 0x2C, 0xB6, 0x79, 0x80};
// The wide-alignment trailer's magic: these 14 bytes, preceded by a two-byte alignment value.
inline constexpr std::array<uint8_t, 14> BOOT_MAGIC_2{0x2D, 0xE1, 0x5D, 0x29, 0x41, 0x0B, 0x8D,
                                                      0x77, 0x67, 0x9C, 0x11, 0x0F, 0x1F, 0x8A};
inline constexpr std::size_t BOOT_MAGIC_SIZE = 16;

enum class ImageTlvType : uint16_t {
  KEYHASH = 0x01,
  PUBKEY = 0x02,
  SHA256 = 0x10,
  RSA2048_PSS = 0x20,
  ECDSA224 = 0x21,
  ECDSA_SIG = 0x22,
  RSA3072 = 0x23,
  ED25519 = 0x24,
  ENC_RSA2048 = 0x30,
  ENC_KW = 0x31,
  ENC_EC256 = 0x32,
  ENC_X25519 = 0x33,
  DEPENDENCY = 0x40,
  SEC_CNT = 0x50,
  BOOT_RECORD = 0x60,
  QN_SW_PART_NUMBER = 0xDDA0,  // the maker's software part number
  QN_HW_PART_NUMBER = 0xDDA1,  // part numbers of compatible hardware
};

// The type with this code, or nothing when the code is not one of the list.
std::optional<ImageTlvType> to_image_tlv_type(uint32_t code);
// Every type of the list, in code order.
std::vector<ImageTlvType> image_tlv_types();
std::string_view tlv_type_name(ImageTlvType type);

// One TLV entry as found in the file (type codes outside the list are kept too).
struct ImageTlv {
  uint16_t type = 0;
  uint16_t length = 0;
  std::vector<uint8_t> data;
  bool operator==(const ImageTlv&) const = default;
};

// A TLV's value as presented to the user: raw bytes, text (SHA256 as lower-case hexadecimal, the
// part numbers as UTF-8) or an unsigned integer (SEC_CNT).
using TlvValue = std::variant<std::vector<uint8_t>, std::string, uint64_t>;

// Converts an entry's data by its type. Throws InvalidImageError for a SEC_CNT whose value does
// not fit in 64 bits. Part numbers that are not valid UTF-8 get U+FFFD for each bad byte.
TlvValue tlv_value(ImageTlvType type, std::span<const uint8_t> data);

}  // namespace corvel::ravuzo
