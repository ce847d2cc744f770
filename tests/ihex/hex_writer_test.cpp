/*
 * Tests write_hex, which renders an AddressMap, optionally with a start address, as Intel HEX text
 * ending in the end-of-file record. Expected text is built with test::record. The round-trip test
 * feeds the output back through read_hex to check that the data and the start address survive at
 * every allowed record size.
 */
#include "ihex/hex_writer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "hex_test_util.h"
#include "ihex/hex_reader.h"

namespace corvel::ihex {
namespace {

using test::record;

std::vector<uint8_t> iota_bytes(std::size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// getline strips the newline, so it is added back to let lines compare with test::record output,
// which ends in one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line + "\n");
  return lines;
}

TEST(HexWriter, SmallImageBelow64KiB) {
  AddressMap map;
  // Records break at 16-byte aligned addresses, so 20 bytes at 0x0008 become 8 bytes up to 0x0010
  // and 12 after it. Data below 0x10000 needs no base record.
  map.write(0x0008, iota_bytes(20));      // starts mid-record: 8 + 12 bytes
  map.write(0x0020, iota_bytes(3, 100));  // after a hole
  const auto text = write_hex(map);
  EXPECT_EQ(text, record(0x00, 0x0008, iota_bytes(8)) + record(0x00, 0x0010, iota_bytes(12, 8)) +
                      record(0x00, 0x0020, iota_bytes(3, 100)) + ":00000001FF\n");
}

// A type 04 record comes before the first data of each new 64 KiB page, and a block that crosses a
// page boundary is split there. 0x1FFF8 gives 8 bytes in page 1 and 8 at offset 0 in page 2.
TEST(HexWriter, ExtendedLinearAddressWhereverThePageChanges) {
  AddressMap map;
  map.write(0x0001FFF8, iota_bytes(16));  // crosses from page 1 into page 2
  map.write(0x08000000, iota_bytes(2));
  const StartAddress start{StartAddress::Kind::linear, 0x08000101};
  const auto lines = lines_of(write_hex(map, start));
  const std::vector<std::string> expected = {
      record(0x04, 0, {0x00, 0x01}),       record(0x00, 0xFFF8, iota_bytes(8)),
      record(0x04, 0, {0x00, 0x02}),       record(0x00, 0x0000, iota_bytes(8, 8)),
      record(0x04, 0, {0x08, 0x00}),       record(0x00, 0x0000, iota_bytes(2)),
      record(0x05, 0, {0x08, 0x00, 0x01, 0x01}), ":00000001FF\n"};
  EXPECT_EQ(lines, expected);
}

TEST(HexWriter, SegmentStartAddressIsCarriedOver) {
  HexContent content;
  content.data.write(0, iota_bytes(1));
  content.start = StartAddress{StartAddress::Kind::segment, 0x12345678};
  const auto lines = lines_of(write_hex(content));
  // The three lines are one data record, the type 03 start record, then the end record. There is
  // no base record because the data is at address 0.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], record(0x03, 0, {0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(lines[2], ":00000001FF\n");
}

TEST(HexWriter, RoundTripsThroughTheReaderWithAnyRecordSize) {
  HexContent content;
  content.data.write(0x0000FF00, iota_bytes(255));
  content.data.write(0x0001FFF0, iota_bytes(100));
  content.data.write(0x00020100, iota_bytes(1));
  content.data.write(0xFFFFFFF0, iota_bytes(16));
  content.start = StartAddress{StartAddress::Kind::linear, 0xFFFFFFF0};
  for (std::size_t size : {1u, 7u, 16u, 32u, 255u}) {
    SCOPED_TRACE(size);
    const auto text = write_hex(content, size);
    const auto back = read_hex(text);
    EXPECT_EQ(back.data, content.data);
    EXPECT_EQ(back.start, content.start);
    for (const auto& line : lines_of(text)) {
      // Columns 8 and 9 hold the record type. A data line has 12 fixed characters: the colon, 2
      // for the count, 4 for the offset, 2 for the type, 2 for the checksum, and the newline. Each
      // byte adds two digits, so this limit checks that no record exceeds the requested size.
      if (line.substr(7, 2) == "00") {
        EXPECT_LE(line.size(), 12 + 2 * size) << line;
      }
    }
  }
  // Record sizes outside 1 to 255 are rejected; the count field of a record holds one byte.
  EXPECT_THROW(write_hex(content, 0), std::invalid_argument);
  EXPECT_THROW(write_hex(content, 256), std::invalid_argument);
}

// With no data and no start address, only the end record is written.
TEST(HexWriter, EmptyMapIsJustTheEndRecord) { EXPECT_EQ(write_hex(AddressMap()), ":00000001FF\n"); }

}  // namespace
}  // namespace corvel::ihex
