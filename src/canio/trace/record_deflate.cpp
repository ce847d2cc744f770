/*
 * Writes deflate_records' zlib stream by hand: two header bytes, one final block with fixed codes,
 * then per position either a match exactly `distance` bytes back or a literal, then end-of-block,
 * byte padding and zlib's Adler-32. make_tables builds the code tables at compile time, and each
 * call computes its single distance code once. BitWriter packs codes from the low bit upward and
 * stores 32 bits at a time.
 */
#include "canio/trace/record_deflate.h"

#include <zlib.h>

#include <array>
#include <cstring>

namespace corvel::canio {

namespace {

// A Huffman code already bit-reversed for the LSB-first stream, with its extra bits appended.
struct Code {
  uint32_t bits = 0;
  uint32_t length = 0;
};

// The stream packs bits from the low end, but Huffman codes are read from their top bit, so the
// code is mirrored over its length; for example, reverse(0b110, 3) is 0b011.
constexpr uint32_t reverse(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

// Fixed literal/length code of symbol 0..287 (RFC 1951, 3.2.6).
constexpr Code fixed_code(uint32_t symbol) {
  if (symbol < 144) return {reverse(0x30 + symbol, 8), 8};
  if (symbol < 256) return {reverse(0x190 + symbol - 144, 9), 9};
  if (symbol < 280) return {reverse(symbol - 256, 7), 7};
  return {reverse(0xC0 + symbol - 280, 8), 8};
}

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513,  769,
                                        1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Tables {
  std::array<Code, 256> literal{};
  // Entries 0..2 stay zero-length and are never used, because only matches of 3 or more are coded.
  std::array<Code, 259> match_length{};  // index = length 3..258: code and extra bits
  Code end_of_block{};
};

constexpr Tables make_tables() {
  Tables t;
  for (uint32_t i = 0; i < 256; ++i) t.literal[i] = fixed_code(i);
  t.end_of_block = fixed_code(256);
  for (uint32_t length = 3; length <= 258; ++length) {
    // s is the last base not above the length. For example, length 14 lands on base 13 (s = 9),
    // giving symbol 266 and one extra bit holding 1.
    uint32_t s = 28;
    while (length_base[s] > length) --s;
    Code c = fixed_code(257 + s);
    // Extra bits sit above the mirrored code, unreversed, so each match length is a single put of
    // at most 13 bits.
    t.match_length[length] = {c.bits | ((length - length_base[s]) << c.length), c.length + length_extra[s]};
  }
  return t;
}

constexpr Tables tables = make_tables();

// For example, distance 16 gives base 13 (s = 7): a 5-bit code plus 2 extra bits holding 3, 7 bits
// in all.
Code distance_code(uint32_t distance) {
  uint32_t s = 29;
  while (distance_base[s] > distance) --s;
  return {reverse(s, 5) | ((distance - distance_base[s]) << 5), 5u + distance_extra[s]};
}

class BitWriter {
public:
  explicit BitWriter(uint8_t* out) : m_out(out) {}
  // Up to 32 bits at a time.
  void put(uint32_t bits, uint32_t length) {
    // m_count is below 32 before each put and length is at most 32, so the shift and the sum fit
    // in 64 bits.
    m_acc |= uint64_t{bits} << m_count;
    m_count += length;
    if (m_count >= 32) {
      uint32_t word = static_cast<uint32_t>(m_acc);
      for (int i = 0; i < 4; ++i) *m_out++ = static_cast<uint8_t>(word >> (8 * i));
      m_acc >>= 32;
      m_count -= 32;
    }
  }
  void put(Code c) { put(c.bits, c.length); }
  // Pads to a whole byte and returns the end.
  uint8_t* finish() {
    // The last byte is zero-padded in its high bits.
    while (m_count > 0) {
      *m_out++ = static_cast<uint8_t>(m_acc);
      m_acc >>= 8;
      m_count = m_count > 8 ? m_count - 8 : 0;
    }
    return m_out;
  }

private:
  uint8_t* m_out;
  uint64_t m_acc = 0;
  uint32_t m_count = 0;
};

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Number of equal bytes at a and b, at most `limit`.
std::size_t common_length(const uint8_t* a, const uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    uint64_t diff = load64(a + n) ^ load64(b + n);
    // The lowest set bit of the XOR lies in the first differing byte; for example, diff 0xFF00
    // gives ctz 8, so one byte matched.
    if (diff) return n + static_cast<std::size_t>(__builtin_ctzll(diff) / 8);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

std::size_t deflate_records(std::span<const uint8_t> in, uint8_t* out, std::size_t distance) {
  uint8_t* start = out;
  // CMF: deflate with a 32 KiB window; FLG: no dictionary, check bits making the pair a multiple
  // of 31.
  *out++ = 0x78;
  *out++ = 0x01;
  BitWriter w(out);
  w.put(1, 1);  // final block
  w.put(1, 2);  // fixed Huffman codes
  const Code dist = distance_code(static_cast<uint32_t>(distance));
  const uint8_t* data = in.data();
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    // A match can start only once a full distance lies behind i. Its length may exceed the
    // distance, because the inflater copies bytes it has just produced.
    if (i >= distance) {
      // 258 is the longest length the tables code; with 10 bytes left, the limit is 10.
      std::size_t limit = n - i < 258 ? n - i : 258;
      std::size_t length = common_length(data + i, data + i - distance, limit);
      if (length >= 3) {
        w.put(tables.match_length[length]);
        w.put(dist);
        i += length;
        continue;
      }
    }
    w.put(tables.literal[data[i]]);
    ++i;
  }
  w.put(tables.end_of_block);
  out = w.finish();
  // The checksum covers the uncompressed input, starting from adler32's initial value.
  uint32_t adler = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(n)));
  // The checksum bytes go most significant first, unlike the bit stream.
  for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<uint8_t>(adler >> shift);
  return static_cast<std::size_t>(out - start);
}

}  // namespace corvel::canio
