/*
 * Formats the mismatch message with both CRCs as four lower-case hex digits plus the frame text,
 * and keeps both values for callers.
 */
#include "ravuzo/errors.h"

#include <fmt/format.h>

namespace corvel::ravuzo {

CrcMismatchError::CrcMismatchError(uint16_t received, uint16_t computed, const std::string& frame_hex)
    : RavuzoError(fmt::format("Checksum failure: Expected 0x{:04x}, but got 0x{:04x} {}", received, computed,
                              frame_hex)),
      m_received(received),
      m_computed(computed) {}

}  // namespace corvel::ravuzo
