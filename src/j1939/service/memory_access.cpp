/*
 * Checks a queued memory access against what a DM14 request can carry and throws ValueError on the
 * first field out of range. It also renders bytes as compact lower-case hex.
 */
#include "j1939/service/memory_access.h"

#include "j1939/errors.h"
#include "j1939/memaccess/dm16.h"
#include "j1939/memaccess/range_check.h"

namespace corvel::j1939 {

void check_memory_access(const MemoryAccess& access) {
  // Inclusive bounds; the object range is 0 to 2^24 - 1, a 24-bit address.
  detail::in_range("device_address", access.device_address, 0, 255);
  detail::in_range("space", access.space, 0, 255);
  detail::in_range("object", access.object, 0, 16777215);
  detail::in_range("length", access.length, 0, 2047);
  // Written as a negation so that NaN is refused as well as zero and negative values.
  if (!(access.timeout > 0.0)) throw ValueError("timeout must be more than 0 seconds");
  // Only text data has a size limit; an integer value always has a fixed encoding.
  if (access.data)
    if (const auto* text = std::get_if<std::vector<uint8_t>>(&*access.data))
      if (text->size() > DM16_MAX_DATA) throw ValueError("DM16 data must be at most 1784 bytes");
}

std::string hex_text(const std::vector<uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high nibble comes first, so the byte 0xA5 becomes "a5".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace corvel::j1939
