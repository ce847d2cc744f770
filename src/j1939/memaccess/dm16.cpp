/*
 * Pure helpers that build and unpack DM16 payloads. The builders share check_size and with_count,
 * and the readers use the framing to decide whether byte 0 is a count.
 */
#include "j1939/memaccess/dm16.h"

#include <algorithm>

#include "j1939/errors.h"

namespace corvel::j1939 {

namespace {

void check_size(std::size_t size) {
  if (size > DM16_MAX_DATA) throw ValueError("DM16 data must be at most 1784 bytes");
}

std::vector<uint8_t> with_count(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + 1);
  // The count saturates: 254 bytes give 254 and 300 bytes give 255.
  out.push_back(static_cast<uint8_t>(data.size() > 254 ? 255 : data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

std::array<uint8_t, 8> dm16_integer_payload(uint32_t value) {
  // For 0x12345678 this gives 04 78 56 34 12 FF FF FF.
  return {4,
          static_cast<uint8_t>(value),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24),
          0xFF,
          0xFF,
          0xFF};
}

std::vector<uint8_t> dm16_text_payload(std::span<const uint8_t> text) {
  check_size(text.size());
  if (text.size() <= 8) return {text.begin(), text.end()};
  return with_count(text);
}

std::vector<uint8_t> dm16_data_payload(std::span<const uint8_t> data) {
  check_size(data.size());
  auto out = with_count(data);
  // Three bytes give 03 b0 b1 b2 FF FF FF FF; eight or more bytes stay unpadded at nine or more, a
  // multi-packet payload.
  if (data.size() <= 7) out.resize(8, 0xFF);
  return out;
}

std::optional<std::vector<uint8_t>> dm16_received_data(std::span<const uint8_t> payload,
                                                       DM16Framing framing) {
  if (payload.empty()) return std::nullopt;
  if (framing == DM16Framing::MULTI_PACKET)
    return std::vector<uint8_t>(payload.begin() + 1, payload.end());
  if (payload[0] == 255) return std::nullopt;
  // The count is clamped to the frame: a byte 0 of 10 in an 8-byte frame yields 7 bytes.
  const std::size_t n = std::min<std::size_t>(payload[0], payload.size() - 1);
  return std::vector<uint8_t>(payload.begin() + 1,
                              payload.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

std::vector<uint8_t> dm16_written_value(std::span<const uint8_t> payload, DM16Framing framing) {
  if (framing == DM16Framing::MULTI_PACKET) {
    if (payload.empty()) return {};
    return {payload.begin() + 1, payload.end()};
  }
  // With a byte 0 of 7 the all_of range is empty and the test holds; a byte 0 of 0 followed by
  // seven 0xFF gives an empty value.
  const bool count_form = payload.size() == 8 && payload[0] <= 7 &&
                          std::all_of(payload.begin() + 1 + payload[0], payload.end(),
                                      [](uint8_t b) { return b == 0xFF; });
  if (count_form) return {payload.begin() + 1, payload.begin() + 1 + payload[0]};
  return {payload.begin(), payload.end()};
}

}  // namespace corvel::j1939
