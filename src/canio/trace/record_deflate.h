#pragma once
// A fast zlib-stream encoder for buffers of fixed-size records, used for the binary log's
// containers. zlib's own fastest level spends most of a binary trace's time searching for
// matches; consecutive CAN objects differ from each other in a few bytes (time, identifier, data)
// only, so comparing every position with the same position one record earlier finds almost all
// the redundancy at a fraction of the cost. The output is a standard zlib stream (RFC 1950 header
// and Adler-32, one RFC 1951 block with the fixed Huffman codes) that any inflater reads; it is
// larger than zlib's by roughly half.
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvel::canio {

// Largest output of deflate_records for `n` input bytes (every byte a 9-bit literal, plus framing).
constexpr std::size_t max_deflated_size(std::size_t n) { return n + n / 8 + 16; }

// Writes `in` as one complete zlib stream to `out`, which holds max_deflated_size(in.size())
// bytes, matching each position against `distance` (1..32768) bytes earlier. Returns the number
// of bytes written.
std::size_t deflate_records(std::span<const uint8_t> in, uint8_t* out, std::size_t distance);

}  // namespace corvel::canio
