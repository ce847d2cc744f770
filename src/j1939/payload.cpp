/*
 * Builds a Payload by copying its bytes into the inline array when they fit, or else into one
 * newly allocated shared block.
 */
#include "j1939/payload.h"

#include <algorithm>

namespace corvel::j1939 {

Payload::Payload(std::span<const uint8_t> bytes) : m_size(bytes.size()) {
  if (bytes.size() <= inline_capacity) {
    std::copy(bytes.begin(), bytes.end(), m_inline.begin());
    return;
  }
  auto block = std::make_shared_for_overwrite<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  m_heap = std::move(block);
}

}  // namespace corvel::j1939
