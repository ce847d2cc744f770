/*
 * Parses Intel HEX text into a HexContent in one pass. Reader first estimates the data bytes so
 * the address map can reserve room, then splits the text at LF and checks each line for its colon,
 * hex digits, length, checksum, type and fixed length. Data records go to the map at the base that
 * the last extended segment or linear record set. Start records fill the start address. Every
 * fault becomes a HexFormatError naming the 1-based line.
 */
#include "ihex/hex_reader.h"

#include <array>
#include <fmt/format.h>

#include "ihex/errors.h"

namespace corvel::ihex {

namespace {

// Maps each character to its digit value, or -1 for anything else; callers index it through
// unsigned char so bytes above 0x7F stay in range.
constexpr std::array<int8_t, 256> make_hex_table() {
  std::array<int8_t, 256> table{};
  for (auto& v : table)
    v = -1;
  for (int c = '0'; c <= '9'; ++c)
    table[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    table[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    table[c] = static_cast<int8_t>(c - 'A' + 10);
  return table;
}
constexpr auto hex_value = make_hex_table();

// LF is absent because lines are already split at it; CR is included so CRLF text reads.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Printable ASCII is quoted and everything else, space included, is shown in hex, so a message
// never holds an invisible character.
std::string describe_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7f)
    return fmt::format("'{}'", c);
  return fmt::format("0x{:02x}", u);
}

// Longest valid record: count, address (2), type, 255 data bytes, checksum.
constexpr std::size_t max_record_bytes = 1 + 2 + 1 + 255 + 1;

// The fixed data length of each address record type.
std::size_t required_length(uint8_t type) {
  switch (type) {
  case 0x01: return 0;
  case 0x02: return 2;
  case 0x03: return 4;
  case 0x04: return 2;
  case 0x05: return 4;
  default: return 0;
  }
}

class Reader {
public:
  HexContent run(std::string_view text) {
    // The estimate is taken before any line is checked, only to size the first reserved block.
    m_content.data.expect_more(data_bytes(text));
    std::size_t pos = 0;
    while (pos < text.size()) {
      // A last line without LF is still read, and text that ends in LF adds no empty line.
      std::size_t newline = text.find('\n', pos);
      if (newline == std::string_view::npos)
        newline = text.size();
      // Blank lines count too, so messages name the line an editor shows.
      ++m_line;
      record(text.substr(pos, newline - pos));
      pos = newline + 1;
    }
    // Gives back any reserved room that was not filled.
    m_content.data.shrink_to_fit();
    return std::move(m_content);
  }

private:
  // Data bytes the text's data records announce, read from their byte counts without checking
  // anything (malformed records fail later, in order); only a hint for the map's room.
  static std::size_t data_bytes(std::string_view text) {
    std::size_t total = 0;
    // pos + 9 ensures the count, address and type digits exist; type "00" marks a data record.
    for (std::size_t pos = text.find(':'); pos != std::string_view::npos && pos + 9 <= text.size();
         pos = text.find(':', pos + 1)) {
      const int count_high = hex_value[static_cast<unsigned char>(text[pos + 1])];
      const int count_low = hex_value[static_cast<unsigned char>(text[pos + 2])];
      if (count_high < 0 || count_low < 0 || text[pos + 7] != '0' || text[pos + 8] != '0') continue;
      total += static_cast<std::size_t>(count_high << 4 | count_low);
    }
    // Each data byte takes two characters, so the estimate never exceeds half the text.
    return std::min(total, text.size() / 2);
  }

  [[noreturn]] void fail(const std::string& what) const { throw HexFormatError(m_line, what); }

  void record(std::string_view line) {
    std::size_t first = 0;
    std::size_t last = line.size();
    while (first < last && is_space(line[first]))
      ++first;
    while (last > first && is_space(line[last - 1]))
      --last;
    // Blank lines are skipped even after the end-of-file record.
    if (first == last)
      return;
    if (m_ended)
      fail("data after end-of-file record");
    if (line[first] != ':')
      fail(fmt::format("record does not start with ':' (found {} in column {})", describe_char(line[first]),
                       first + 1));
    // This also rejects blanks inside a record; columns are 1-based.
    for (std::size_t i = first + 1; i < last; ++i)
      if (hex_value[static_cast<unsigned char>(line[i])] < 0)
        fail(fmt::format("bad character {} in column {}", describe_char(line[i]), i + 1));
    const std::size_t digits = last - first - 1;
    if (digits % 2 != 0)
      fail(fmt::format("odd number of hexadecimal digits ({})", digits));
    const std::size_t length = digits / 2;
    // Five bytes are the count, two address bytes, type and checksum, with no data.
    if (length < 5)
      fail(fmt::format("record too short ({} bytes, at least 5 needed)", length));

    const char* hex = line.data() + first + 1;
    auto byte_at = [hex](std::size_t i) {
      return static_cast<uint8_t>(hex_value[static_cast<unsigned char>(hex[2 * i])] << 4 |
                                  hex_value[static_cast<unsigned char>(hex[2 * i + 1])]);
    };
    const uint8_t count = byte_at(0);
    if (length != std::size_t{count} + 5)
      fail(fmt::format("record length mismatch: byte count {} but {} data bytes", count, length - 5));

    // The length is count + 5 with count at most 255, so every record fits.
    std::array<uint8_t, max_record_bytes> bytes;
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
      bytes[i] = byte_at(i);
      sum += bytes[i];
    }
    // Every byte, the checksum included, must sum to a multiple of 256, and expected = found - sum
    // modulo 256: if the other bytes sum to 0xC1 and found is 0x3E, the sum is 0xFF and expected
    // is 0x3F.
    if ((sum & 0xff) != 0) {
      const uint8_t found = bytes[length - 1];
      const auto expected = static_cast<uint8_t>(found - sum);
      fail(fmt::format("bad checksum 0x{:02x}, expected 0x{:02x}", found, expected));
    }

    const uint16_t offset = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    const uint8_t type = bytes[3];
    const std::span<const uint8_t> data(bytes.data() + 4, count);
    if (type > 0x05)
      fail(fmt::format("unknown record type 0x{:02x}", type));
    if (type != 0x00 && count != required_length(type))
      fail(fmt::format("record type 0x{:02x} must hold {} data bytes, not {}", type, required_length(type), count));

    switch (type) {
    // A high linear base plus offset and count can pass 0xFFFFFFFF; store checks that.
    case 0x00: store(m_base + offset, data); break;
    case 0x01: m_ended = true; break;
    // Each address record replaces the base: segment value 0x1000 gives base 0x10000, and linear
    // value 0x0001 gives 0x10000 too.
    case 0x02: m_base = uint64_t{static_cast<uint16_t>(data[0] << 8 | data[1])} << 4; break;
    case 0x04: m_base = uint64_t{static_cast<uint16_t>(data[0] << 8 | data[1])} << 16; break;
    case 0x03:
    case 0x05: {
      const StartAddress start{type == 0x03 ? StartAddress::Kind::segment : StartAddress::Kind::linear,
                               uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]};
      // Repeating the same start address is accepted; only a different one fails.
      if (m_content.start && *m_content.start != start)
        fail("a second, different start address record");
      m_content.start = start;
      break;
    }
    }
  }

  void store(uint64_t address, std::span<const uint8_t> data) {
    // Checked here so the fault names the line, rather than reaching the caller as the map's
    // HexError.
    if (address + data.size() > AddressMap::address_limit)
      fail(fmt::format("data at 0x{:x} runs past address 0xffffffff", address));
    try {
      m_content.data.write(address, data);
    } catch (const AddressOverlapError& e) {
      // Rethrown as a format error so the message carries the line number.
      fail(fmt::format("address 0x{:08x} already holds data", e.address()));
    }
  }

  HexContent m_content;
  std::size_t m_line = 0;
  uint64_t m_base = 0;  // from the last extended segment or linear address record
  bool m_ended = false;
};

}  // namespace

HexContent read_hex(std::string_view text) { return Reader().run(text); }

}  // namespace corvel::ihex
