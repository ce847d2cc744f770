/*
 * Tests the Intel HEX text parser. read_hex turns record lines into an AddressMap plus an optional
 * start address, applying segment or linear base records to the offsets of later data records.
 * Errors come as HexFormatError naming the 1-based line and, where it applies, the column counted
 * with ':' as column 1. Records are built through test::record, so each case states its fields and
 * leaves the checksum to the helper.
 */
#include "ihex/hex_reader.h"

#include <gtest/gtest.h>

#include "hex_test_util.h"
#include "ihex/errors.h"

namespace corvel::ihex {
namespace {

using test::record;

// Mixes CR LF and LF endings, blank and indented lines, and every record type from 00 to 05. It
// includes a data record at offset 0xFFFF that, under linear base 0xABCD0000, continues to
// 0xABCE0000 instead of wrapping inside the page.
TEST(HexReader, ReadsEveryRecordType) {
  const auto content = read_hex(
      ":10010000214601360121470136007EFE09D2190140\r\n"  // published example line, CR LF ending
      ":020000021000EC\n"                                 // segment base 0x10000
      + record(0x00, 0x0000, {0xAA, 0xBB, 0xCC})          // data at 0x10000
      + record(0x03, 0x0000, {0x00, 0x12, 0x34, 0x56})    // start CS:IP 0012:3456
      + "\n"                                              // blank lines are ignored
      + record(0x04, 0x0000, {0xAB, 0xCD})                // linear base 0xABCD0000
      + "  " + record(0x00, 0xFFFF, {0x11, 0x22}) +       // runs on past the 64 KiB page
      ":00000001FF\n\n");
  // The first line carries 16 bytes at 0x0100, before any base record. Its 16 bytes plus 3 and 2
  // from the other data records make the total of 21.
  EXPECT_EQ(content.data.read(0x100, 16),
            (std::vector<uint8_t>{0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09,
                                  0xD2, 0x19, 0x01}));
  // Segment base 0x1000 is multiplied by 16, so offset 0 lands at 0x10000.
  EXPECT_EQ(content.data.read(0x10000, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(content.data.read(0xABCDFFFF, 2), (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(content.data.size(), 21u);
  ASSERT_TRUE(content.start);
  // The four bytes 00 12 34 56 of the type 03 record are kept whole as 0x00123456, with the
  // segment kind.
  EXPECT_EQ(*content.start, (StartAddress{StartAddress::Kind::segment, 0x00123456}));

  // A type 05 record with bytes 08 00 01 23 gives linear start 0x08000123.
  const auto linear = read_hex(record(0x05, 0, {0x08, 0x00, 0x01, 0x23}) + record(0x00, 0x10, {1}));
  ASSERT_TRUE(linear.start);  // no end-of-file record: accepted
  EXPECT_EQ(*linear.start, (StartAddress{StartAddress::Kind::linear, 0x08000123}));
  EXPECT_EQ(linear.data.read(0x10, 1), std::vector<uint8_t>{1});

  // Empty text gives an empty map, and an end record alone gives no start address.
  EXPECT_TRUE(read_hex("").data.empty());
  EXPECT_FALSE(read_hex(":00000001FF").start);
}

TEST(HexReader, LowerCaseDigitsAndRepeatedEqualStartAddressAreAccepted) {
  const auto start = record(0x05, 0, {1, 2, 3, 4});
  // The lowercase checksum digits 1e are accepted, and repeating an identical start record is not
  // an error.
  const auto content = read_hex(":0300300002337a1e\n" + start + start);
  EXPECT_EQ(content.data.read(0x30, 3), (std::vector<uint8_t>{0x02, 0x33, 0x7a}));
}

TEST(HexReader, MalformedTextNamesLineAndFault) {
  const std::string good = record(0x00, 0x0000, {1, 2, 3, 4});
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {good + "10000000\n", "Intel HEX line 2: record does not start with ':' (found '1' in column 1)"},
      {good + ":0400000001020G0404\n", "Intel HEX line 2: bad character 'G' in column 15"},
      {good + record(0x00, 0x0010, {5}) + ":04000000 01020304F2\n", "Intel HEX line 3: bad character 0x20 in column 10"},
      {":04000000\x01" "01020304F2\n", "Intel HEX line 1: bad character 0x01 in column 10"},
      {":0400000001020304F\n", "Intel HEX line 1: odd number of hexadecimal digits (17)"},
      {":00000001\n", "Intel HEX line 1: record too short (4 bytes, at least 5 needed)"},
      {":", "Intel HEX line 1: record too short (0 bytes, at least 5 needed)"},
      {":0500000001020304F2\n", "Intel HEX line 1: record length mismatch: byte count 5 but 4 data bytes"},
      {":030000000102030400\n", "Intel HEX line 1: record length mismatch: byte count 3 but 4 data bytes"},
      {":0400000001020304F3\n", "Intel HEX line 1: bad checksum 0xf3, expected 0xf2"},
      {":00000006FA\n", "Intel HEX line 1: unknown record type 0x06"},
      {":00000001FF\n" + good, "Intel HEX line 2: data after end-of-file record"},
      {":00000001FF\n\n  \n:00000001FF\n", "Intel HEX line 4: data after end-of-file record"},
      {record(0x01, 0, {0}), "Intel HEX line 1: record type 0x01 must hold 0 data bytes, not 1"},
      {record(0x02, 0, {0}), "Intel HEX line 1: record type 0x02 must hold 2 data bytes, not 1"},
      {record(0x03, 0, {0, 0}), "Intel HEX line 1: record type 0x03 must hold 4 data bytes, not 2"},
      {record(0x04, 0, {0, 0, 0}), "Intel HEX line 1: record type 0x04 must hold 2 data bytes, not 3"},
      {record(0x05, 0, {}), "Intel HEX line 1: record type 0x05 must hold 4 data bytes, not 0"},
      {good + record(0x00, 0x0003, {9}), "Intel HEX line 2: address 0x00000003 already holds data"},
      {record(0x05, 0, {0, 0, 0, 1}) + record(0x05, 0, {0, 0, 0, 2}),
       "Intel HEX line 2: a second, different start address record"},
      {record(0x04, 0, {0xFF, 0xFF}) + record(0x00, 0xFFFE, {1, 2, 3}),
       "Intel HEX line 2: data at 0xfffffffe runs past address 0xffffffff"},
  };
  // Every case must fail, and with exactly its message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      read_hex(c.text);
      FAIL() << "no error";
    } catch (const HexFormatError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A segment base after a linear one replaces it, giving 0x1000 * 16 + 4 = 0x10004. The next linear
// base, 0x0003, in turn replaces the segment base, giving 0x30004.
TEST(HexReader, SegmentAndLinearBasesReplaceEachOther) {
  const auto content = read_hex(record(0x04, 0, {0x00, 0x02}) + record(0x02, 0, {0x10, 0x00}) +
                                record(0x00, 0x0004, {7}) + record(0x04, 0, {0x00, 0x03}) +
                                record(0x00, 0x0004, {8}));
  EXPECT_EQ(content.data.read(0x10004, 1), std::vector<uint8_t>{7});
  EXPECT_EQ(content.data.read(0x30004, 1), std::vector<uint8_t>{8});
  EXPECT_EQ(content.data.size(), 2u);
}

}  // namespace
}  // namespace corvel::ihex
