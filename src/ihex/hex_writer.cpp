/*
 * Turns an address map and an optional start address into Intel HEX text. write_hex cuts each
 * contiguous run of the map into chunks that end at a multiple of the record size, a 64 KiB
 * boundary or the run's end. RecordWriter formats each chunk as one record and appends it to the
 * output string it refers to, so records come out in call order.
 */
#include "ihex/hex_writer.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace corvel::ihex {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

class RecordWriter {
public:
  explicit RecordWriter(std::string& out) : m_out(out) {}

  // Formats the record in a local buffer and appends it in one go.
  void record(RecordType type, uint16_t offset, std::span<const uint8_t> data) {
    // The cast keeps only the low 8 bits, so callers pass at most 255 bytes: chunks here hold at
    // most 255, and address records hold 2 or 4.
    const auto count = static_cast<uint8_t>(data.size());
    const auto kind = static_cast<uint8_t>(type);
    const auto hi = static_cast<uint8_t>(offset >> 8);
    const auto lo = static_cast<uint8_t>(offset & 0xff);
    unsigned sum = count + hi + lo + kind;
    // The buffer has room for the colon, two digits for each of the four header bytes, the 255
    // data bytes and the checksum, and the newline: 522 characters.
    char line[1 + 2 * (4 + 255 + 1) + 1];
    char* p = line;
    *p++ = ':';
    p = put(p, count);
    p = put(p, hi);
    p = put(p, lo);
    p = put(p, kind);
    for (uint8_t b : data) {
      p = put(p, b);
      sum += b;
    }
    // The checksum is the two's complement of the low byte of the sum, so all bytes of the record
    // add to 0 modulo 256; for the end-of-file record the sum is 1 and the checksum is FF.
    p = put(p, static_cast<uint8_t>(-sum & 0xff));
    *p++ = '\n';
    m_out.append(line, static_cast<std::size_t>(p - line));
  }

private:
  static char* put(char* p, uint8_t b) {
    p[0] = digits[b >> 4];
    p[1] = digits[b & 0x0f];
    return p + 2;
  }

  std::string& m_out;
};

std::array<uint8_t, 4> big_endian(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

}  // namespace

std::string write_hex(const AddressMap& data, const std::optional<StartAddress>& start,
                      std::size_t max_data_bytes) {
  if (max_data_bytes == 0 || max_data_bytes > 255)
    throw std::invalid_argument("Intel HEX records hold 1 to 255 data bytes");

  std::string out;
  // 11 characters of record overhead plus two digits a byte, and a little for address records.
  out.reserve(static_cast<std::size_t>(data.size() / max_data_bytes + 1) * (12 + 2 * max_data_bytes) + 64);
  RecordWriter writer(out);
  uint64_t page = 0;  // 64 KiB page in effect: page 0 needs no extended address record
  std::array<uint8_t, 255> chunk;

  for (const auto& run : data.runs()) {
    uint64_t at = run.begin;  // address of chunk[0]
    std::size_t filled = 0;
    auto chunk_end = [&] {
      // With 16-byte records, a run starting at 0x100A first gets a 6-byte record ending at the
      // multiple 0x1010, and records from 0x1010 on then start at multiples of 16.
      const uint64_t aligned = (at / max_data_bytes + 1) * max_data_bytes;
      const uint64_t page_end = ((at >> 16) + 1) << 16;
      return std::min({aligned, page_end, run.end});
    };
    uint64_t end = chunk_end();
    // The run is contiguous, so its bytes arrive in order however the map stores them.
    data.for_each_span(run.begin, run.size(), [&](std::span<const uint8_t> piece) {
      while (!piece.empty()) {
        // end - at - filled is the room left in the current chunk, so a piece that straddles
        // chunks is split over several loop passes.
        const std::size_t take = std::min<std::size_t>(piece.size(), end - at - filled);
        std::copy_n(piece.begin(), take, chunk.begin() + filled);
        filled += take;
        piece = piece.subspan(take);
        if (at + filled == end) {
          // page holds the last page announced, so a 04 record is also written when data returns
          // to page 0 after a higher page; its two bytes are the page number, most significant
          // first.
          if ((at >> 16) != page) {
            page = at >> 16;
            const uint8_t upper[] = {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)};
            writer.record(RecordType::extended_linear_address, 0, upper);
          }
          writer.record(RecordType::data, static_cast<uint16_t>(at & 0xffff), {chunk.data(), filled});
          at = end;
          filled = 0;
          end = chunk_end();
        }
      }
    });
  }

  if (start) {
    const auto bytes = big_endian(start->value);
    writer.record(start->kind == StartAddress::Kind::segment ? RecordType::start_segment_address
                                                             : RecordType::start_linear_address,
                  0, bytes);
  }
  writer.record(RecordType::end_of_file, 0, {});
  return out;
}

std::string write_hex(const HexContent& content, std::size_t max_data_bytes) {
  return write_hex(content.data, content.start, max_data_bytes);
}

}  // namespace corvel::ihex
