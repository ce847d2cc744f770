/*
 * Tests FlashMemory with binary Intel HEX records built byte by byte. It checks how linear and
 * segment address records place data and carry their base from one program() payload to the next.
 * It also checks that a faulty payload throws FlashError and leaves both the content and the base
 * as they were. Finally, it checks how startable_version answers under each AppCheck for a partly
 * or wholly written image.
 */
#include "sim/flash_memory.h"

#include <gtest/gtest.h>

#include "ravuzo/image.h"
#include "ravuzo/image_builder.h"
#include "sim/loader_tool.h"

namespace corvel::sim {
namespace {

using test::binary_records;
using test::Bytes;

// One binary Intel HEX record with its checksum.
Bytes record(uint8_t type, uint16_t offset, Bytes data) {
  // The layout is the byte count, two offset bytes high first, the type, the data and then the
  // checksum.
  Bytes r(4 + data.size() + 1);
  r[0] = static_cast<uint8_t>(data.size());
  r[1] = static_cast<uint8_t>(offset >> 8);
  r[2] = static_cast<uint8_t>(offset);
  r[3] = type;
  std::copy(data.begin(), data.end(), r.begin() + 4);
  unsigned sum = 0;
  for (uint8_t b : r) sum += b;
  // The checksum is the two's complement of the byte sum, so a whole record sums to 0 mod 256. For
  // example, type 0, offset 0x0010 and data {5} sum to 0x16 and get 0xEA.
  r.back() = static_cast<uint8_t>(-sum & 0xff);
  return r;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FlashMemory, AddressRecordsPlaceDataAndCarryOverToTheNextPayload) {
  FlashMemory flash;
  // Base 0x0801 makes 0x08010000, and offset 0xFFFE with four bytes fills 0x0801FFFE to 0x08020001
  // instead of wrapping to 0x08010000. The result 2 matches the two records.
  EXPECT_EQ(flash.program(join({record(4, 0, {0x08, 0x01}), record(0, 0xFFFE, {1, 2, 3, 4})})), 2u);
  // The linear base stays for the next payload; offsets count on past 64 KiB without wrapping.
  flash.program(record(0, 0x0010, {5}));
  // A segment base replaces it.
  flash.program(join({record(2, 0, {0x12, 0x34}), record(0, 0x0002, {6}),
                      record(5, 0, {0, 0, 0, 1}), record(3, 0, {0, 0, 0, 1}), record(1, 0, {})}));

  // The segment base 0x1234 times 16 plus offset 2 gives 0x12342; the type 05, 03 and 01 records
  // add no bytes.
  ihex::AddressMap expected;
  expected.write(0x0801FFFE, Bytes{1, 2, 3, 4});
  expected.write(0x08010010, Bytes{5});
  expected.write(0x12342, Bytes{6});
  EXPECT_EQ(flash.content(), expected);

  // Erasing forgets the data and the base.
  flash.erase();
  EXPECT_TRUE(flash.content().empty());
  // With the base cleared, offset 0x0100 lands at plain 0x100.
  flash.program(record(0, 0x0100, {7}));
  EXPECT_TRUE(flash.content().contains(0x100));
}

TEST(FlashMemory, AFaultyPayloadIsRefusedWholeAndLeavesFlashAndBaseAlone) {
  const Bytes good = record(0, 0x0000, {0xAA, 0xBB});
  Bytes bad_sum = record(0, 0x0020, {1, 2, 3});
  bad_sum.back() ^= 0x01;
  // The record loses its checksum, which leaves 7 of its 8 bytes (4 header, 3 data), the number
  // the message reports.
  Bytes truncated = record(0, 0x0030, {1, 2, 3});
  truncated.pop_back();
  struct Case {
    const char* what;
    Bytes payload;
    const char* message;
  } cases[] = {
      {"bad checksum", join({good, bad_sum}), "Record 2: bad checksum"},
      {"truncated record", join({good, truncated}), "Record 2: 7 bytes left"},
      {"only a header", Bytes{0x00, 0x00}, "Record 1: 2 bytes left"},
      {"unknown type", join({good, record(6, 0, {})}), "Record 2: unknown record type 06"},
      {"short linear address", join({good, record(4, 0, {0x01})}),
       "type 04 needs 2 data bytes, not 1"},
      {"long end of file", record(1, 0, {0}), "type 01 needs 0 data bytes, not 1"},
      {"start address of 2 bytes", record(5, 0, {0, 1}), "type 05 needs 4 data bytes, not 2"},
      {"already programmed", record(0, 0x1001, {9}), "Address 0x00001001 is already programmed"},
      {"twice in one payload", join({record(0, 0x0040, {1, 2}), record(0, 0x0041, {3})}),
       "Address 0x00000041 is written twice"},
      {"past 4 GiB", join({record(4, 0, {0xFF, 0xFF}), record(0, 0xFFFF, {1, 2})}),
       "past the 32-bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlashMemory flash;
    // Each case starts from bytes at 0x1000 and 0x1001 with base 0. The "already programmed" case
    // at 0x1001 hits these bytes, and the snapshot taken next must survive the refusal.
    flash.program(join({record(4, 0, {0x00, 0x00}), record(0, 0x1000, {1, 2})}));
    const ihex::AddressMap before = flash.content();
    try {
      flash.program(c.payload);
      // This line is reached only if program() did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const FlashError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(flash.content(), before);
  }
}

TEST(FlashMemory, TheAddressRecordOfARefusedPayloadDoesNotTakeEffect) {
  FlashMemory flash;
  flash.program(record(0, 0x1000, {1, 2}));
  // Parsed whole (the base would become 0x00070000), then refused for the programmed address.
  EXPECT_THROW(flash.program(join({record(0, 0x1001, {9}), record(4, 0, {0x00, 0x07})})),
               FlashError);
  // Offset 0x0500 lands at 0x500, so the base stayed 0; the three bytes are 0x1000, 0x1001 and
  // 0x500.
  flash.program(record(0, 0x0500, {1}));
  EXPECT_TRUE(flash.content().contains(0x500));
  EXPECT_EQ(flash.content().size(), 3u);
}

TEST(FlashMemory, StartableVersionFollowsTheCheck) {
  ravuzo::test::ImagePlan plan;
  plan.major = 2;
  plan.minor = 0;
  plan.revision = 7;
  plan.build = 301;
  plan.body = ravuzo::test::body_pattern(300);
  const auto built = ravuzo::test::build_image(plan);
  // The image is written at 0x00020000 with 16 data bytes per record.
  const auto records = binary_records(ravuzo::test::to_hex_text(built.bytes, 0x00020000, 16));

  FlashMemory flash;
  EXPECT_FALSE(flash.header_version());
  EXPECT_FALSE(flash.startable_version(AppCheck::header));

  // The header alone: version readable, but the image is not whole.
  flash.program(join({records[0], records[1], records[2]}));
  ASSERT_TRUE(flash.header_version());
  EXPECT_EQ(flash.header_version()->text(), "2.0.7+301");
  // The header check accepts exactly what header_version reads, while the image check still
  // refuses the unfinished image.
  EXPECT_EQ(flash.startable_version(AppCheck::header), flash.header_version());
  EXPECT_FALSE(flash.startable_version(AppCheck::image));

  for (std::size_t i = 3; i < records.size(); ++i) flash.program(records[i]);
  ASSERT_TRUE(flash.startable_version(AppCheck::image));
  EXPECT_EQ(flash.startable_version(AppCheck::image)->text(), "2.0.7+301");

  // A byte of the body changed: the digest no longer matches.
  FlashMemory tampered;
  auto bytes = built.bytes;
  // One byte of a copy has all its bits flipped, and the changed image is then programmed whole.
  bytes[100] ^= 0xFF;
  for (const auto& r : binary_records(ravuzo::test::to_hex_text(bytes, 0x00020000, 16)))
    tampered.program(r);
  // The header still reads correctly, so only the image check notices the change.
  EXPECT_TRUE(tampered.startable_version(AppCheck::header));
  EXPECT_FALSE(tampered.startable_version(AppCheck::image));
}

}  // namespace
}  // namespace corvel::sim
