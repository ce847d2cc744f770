#pragma once
// Little-endian stores for the binary log's records. On a little-endian host each is one plain
// store (the byte-by-byte form is not merged by the compiler for 64-bit values, and the frame
// path writes two of them per frame).
#include <bit>
#include <cstdint>
#include <cstring>

namespace corvel::canio::little_endian {

template <class T>
inline void put(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

inline void put16(uint8_t* p, uint16_t v) { put(p, v); }
inline void put32(uint8_t* p, uint32_t v) { put(p, v); }
inline void put64(uint8_t* p, uint64_t v) { put(p, v); }

}  // namespace corvel::canio::little_endian
