/*
 * Tests the sparse byte map used for Intel HEX images: contiguous writes merge into runs, and
 * reads must find every requested byte. Errors name the first missing or overlapping address.
 * Writes that overlap existing data or pass 0xffffffff are refused without changing the size.
 * Equality compares stored addresses and bytes only.
 */
#include "ihex/address_map.h"

#include <gtest/gtest.h>

#include <numeric>

#include "ihex/errors.h"

namespace corvel::ihex {
namespace {

// Returns n consecutive byte values starting at first; they wrap past 255 as uint8_t arithmetic
// does.
std::vector<uint8_t> iota_bytes(std::size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(AddressMap, ReadsBackAcrossBlocksWrittenInAnyOrder) {
  const auto bytes = iota_bytes(48);
  AddressMap ascending, descending;
  for (std::size_t i = 0; i < 3; ++i)
    ascending.write(0x1000 + 16 * i, std::span(bytes).subspan(16 * i, 16));
  // Counts i = 2, 1, 0. The post-decrement test ends the loop after 0 without the unsigned index
  // going below zero.
  for (std::size_t i = 3; i-- > 0;)
    descending.write(0x1000 + 16 * i, std::span(bytes).subspan(16 * i, 16));

  for (const AddressMap* map : {&ascending, &descending}) {
    EXPECT_EQ(map->read(0x1000, 48), bytes);
    EXPECT_EQ(map->read(0x100f, 2), (std::vector<uint8_t>{15, 16}));
    EXPECT_EQ(map->size(), 48u);
    EXPECT_EQ(map->min_address(), 0x1000u);
    EXPECT_EQ(map->max_address(), 0x102fu);
    // Three adjacent 16-byte blocks merge into one run. Its end, 0x1030, is one past the last
    // address, while max_address reports the last byte itself, 0x102f.
    ASSERT_EQ(map->runs().size(), 1u);
    EXPECT_EQ(map->runs()[0], (AddressMap::Run{0x1000, 0x1030}));
  }
  EXPECT_EQ(ascending, descending);
}

TEST(AddressMap, ReadIntoHoleOrPastDataNamesTheMissingAddress) {
  AddressMap map;
  map.write(0x10, iota_bytes(4));
  map.write(0x18, iota_bytes(4));
  struct Case {
    uint64_t address, size;
    const char* message;
  } cases[] = {
      {0x10, 8, "Not enough data: no byte at address 0x00000014 (reading 8 bytes from 0x00000010)"},
      {0x0f, 2, "Not enough data: no byte at address 0x0000000f (reading 2 bytes from 0x0000000f)"},
      {0x1a, 4, "Not enough data: no byte at address 0x0000001c (reading 4 bytes from 0x0000001a)"},
      {0x1a, 0xffffffffu, "Not enough data: no byte at address 0x0000001c (reading 4294967295 bytes from 0x0000001a)"},
      {0xffffffffu, 2, "Not enough data: no byte at address 0xffffffff (reading 2 bytes from 0xffffffff)"},
  };
  // Each message names the first absent address. Reading 8 bytes from 0x10 stops at 0x14 because
  // the first block is 4 bytes long. A size of 4294967295 still reports 0x1c instead of
  // overflowing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      map.read(c.address, c.size);
      FAIL() << "no error";
    } catch (const NotEnoughDataError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A zero-length read succeeds and returns nothing. An empty map has no minimum address, so
  // asking for one throws.
  EXPECT_TRUE(map.read(0x12, 0).empty());
  EXPECT_THROW(AddressMap().min_address(), NotEnoughDataError);
}

TEST(AddressMap, RefusesOverlapsAndTheEndOfTheAddressSpace) {
  AddressMap map;
  map.write(0x10, iota_bytes(8));
  EXPECT_THROW(map.write(0x17, iota_bytes(1)), AddressOverlapError);
  try {
    // Nine bytes from 0x08 end at 0x10, so the message names 0x10, the first address already
    // taken.
    map.write(0x08, iota_bytes(9));
    FAIL();
  } catch (const AddressOverlapError& e) {
    EXPECT_STREQ(e.what(), "Address 0x00000010 already holds data");
  }
  // Blocks that meet end to end are allowed and join the existing run, giving 24 bytes in a single
  // run.
  map.write(0x08, iota_bytes(8));  // touching is fine
  map.write(0x18, iota_bytes(8));
  EXPECT_EQ(map.size(), 24u);
  EXPECT_EQ(map.runs().size(), 1u);

  // Four bytes from 0xfffffffc end exactly at the top of the 32-bit space. Four more from
  // 0xfffffffe would pass it, so that write throws HexError and the size stays at 28.
  map.write(0xfffffffc, iota_bytes(4));
  EXPECT_EQ(map.max_address(), 0xffffffffu);
  EXPECT_THROW(map.write(0xfffffffe, iota_bytes(4)), HexError);
  EXPECT_EQ(map.size(), 28u);
}

// a and b are written in a different order and split differently, yet they compare equal. A
// changed byte or a shift by one address makes maps unequal.
TEST(AddressMap, EqualityLooksAtContentOnly) {
  AddressMap a, b;
  a.write(0, iota_bytes(4));
  b.write(2, iota_bytes(2, 2));
  b.write(0, iota_bytes(2));
  EXPECT_EQ(a, b);
  AddressMap c;
  c.write(0, std::vector<uint8_t>{0, 1, 2, 9});
  EXPECT_FALSE(a == c);
  AddressMap d;
  d.write(1, iota_bytes(4));
  EXPECT_FALSE(a == d);
}

}  // namespace
}  // namespace corvel::ihex
