/*
 * Maps TLV type codes to the ImageTlvType list and its names through one table. It also turns an
 * entry's raw data into the value shown to the user: SHA256 digests as hexadecimal text, the
 * security counter as a little-endian integer, part numbers as UTF-8 text with bad bytes replaced,
 * and anything else as a byte copy.
 */
#include "ravuzo/image_format.h"

#include <algorithm>
#include <utility>

#include "ravuzo/errors.h"
#include "ravuzo/hex_text.h"

namespace corvel::ravuzo {

namespace {

using enum ImageTlvType;

// The one list behind to_image_tlv_type, image_tlv_types and tlv_type_name, in code order; a type
// missing here is unknown to all three.
constexpr std::array<std::pair<ImageTlvType, std::string_view>, 17> names{{
    {KEYHASH, "KEYHASH"},
    {PUBKEY, "PUBKEY"},
    {SHA256, "SHA256"},
    {RSA2048_PSS, "RSA2048_PSS"},
    {ECDSA224, "ECDSA224"},
    {ECDSA_SIG, "ECDSA_SIG"},
    {RSA3072, "RSA3072"},
    {ED25519, "ED25519"},
    {ENC_RSA2048, "ENC_RSA2048"},
    {ENC_KW, "ENC_KW"},
    {ENC_EC256, "ENC_EC256"},
    {ENC_X25519, "ENC_X25519"},
    {DEPENDENCY, "DEPENDENCY"},
    {SEC_CNT, "SEC_CNT"},
    {BOOT_RECORD, "BOOT_RECORD"},
    {QN_SW_PART_NUMBER, "QN_SW_PART_NUMBER"},
    {QN_HW_PART_NUMBER, "QN_HW_PART_NUMBER"},
}};


// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it does not start with one
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
std::size_t utf8_sequence(std::span<const uint8_t> s) {
  const uint8_t b0 = s[0];
  if (b0 < 0x80)
    return 1;
  std::size_t length;
  // Narrowing the second byte's range is what rejects overlong forms and out-of-range code points:
  // after E0 it must be A0..BF, after ED at most 9F, after F0 at least 90, after F4 at most 8F;
  // C0, C1 and F5 upward never start a sequence.
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF)
    length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else
    return 0;
  if (s.size() < length || s[1] < lo || s[1] > hi)
    return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF)
      return 0;
  return length;
}

std::string utf8_text(std::span<const uint8_t> data) {
  std::string text;
  text.reserve(data.size());
  // Bytes 41 E2 82 give "A" then two replacements: E2 needs three bytes but only two remain, and
  // 82 cannot start a sequence.
  while (!data.empty()) {
    const std::size_t n = utf8_sequence(data);
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      data = data.subspan(1);
    } else {
      text.append(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data = data.subspan(n);
    }
  }
  return text;
}

}  // namespace

// Codes above 0xFFFF match nothing, since the comparison is made in 32 bits.
std::optional<ImageTlvType> to_image_tlv_type(uint32_t code) {
  auto it = std::find_if(names.begin(), names.end(),
                         [code](const auto& entry) { return static_cast<uint32_t>(entry.first) == code; });
  if (it == names.end())
    return std::nullopt;
  return it->first;
}

std::vector<ImageTlvType> image_tlv_types() {
  std::vector<ImageTlvType> types;
  for (const auto& entry : names)
    types.push_back(entry.first);
  return types;
}

std::string_view tlv_type_name(ImageTlvType type) {
  auto it = std::find_if(names.begin(), names.end(), [type](const auto& entry) { return entry.first == type; });
  return it == names.end() ? std::string_view("?") : it->second;
}

TlvValue tlv_value(ImageTlvType type, std::span<const uint8_t> data) {
  switch (type) {
  case SHA256:
    return hex_text(data);
  case SEC_CNT: {
    uint64_t value = 0;
    // Walks from the last byte to the first, so 02 01 gives 0x0102 = 258; the check throws only
    // when a non-zero byte would be shifted out, so high zero bytes beyond eight are accepted.
    for (std::size_t i = data.size(); i-- > 0;) {
      if (value >> 56 != 0)
        throw InvalidImageError("Security counter does not fit in 64 bits");
      value = value << 8 | data[i];
    }
    return value;
  }
  case QN_SW_PART_NUMBER:
  case QN_HW_PART_NUMBER:
    return utf8_text(data);
  default:
    return std::vector<uint8_t>(data.begin(), data.end());
  }
}

}  // namespace corvel::ravuzo
