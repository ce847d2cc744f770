/*
 * Checks the loader's wire helpers one by one: building and matching frame identifiers, making a
 * frame whose CRC fails on purpose, finding where escaped end markers close in a stuffed frame,
 * and cutting a stuffed frame into data fields of at most eight bytes.
 */
#include "sim/loader_wire.h"

#include <gtest/gtest.h>

#include "ravuzo/errors.h"
#include "ravuzo/protocol.h"

namespace corvel::sim {
namespace {

TEST(LoaderWire, IdentifiersNameDestinationThenSource) {
  // 17 is 0x11 and 39 is 0x27, so the identifier ends in destination then source; the false checks
  // below differ in the destination byte (0x12) or in the 0xD6 above it.
  EXPECT_EQ(loader_frame_id(17, 39), 0x18D61127u);
  EXPECT_EQ(loader_frame_id(39, 17), 0x18D62711u);
  EXPECT_TRUE(is_loader_frame_to(0x18D61127u, 17));
  EXPECT_TRUE(is_loader_frame_to(0x1CD61100u, 17));  // priority does not matter
  EXPECT_TRUE(is_loader_frame_to(0x19D611FEu, 17));  // nor the data page
  EXPECT_FALSE(is_loader_frame_to(0x18D61227u, 17));
  EXPECT_FALSE(is_loader_frame_to(0x18D71127u, 17));
}

TEST(LoaderWire, BadCrcFrameKeepsItsContentAndFailsTheCheck) {
  const Bytes payload{0x01, 0x04, 0x10, 0x55};
  const Bytes stuffed = encode_with_bad_crc(0x03, payload);
  const Bytes good = ravuzo::encode(3, payload);
  // Same stuffed command and payload; only the CRC differs.
  EXPECT_TRUE(std::equal(good.begin(), good.begin() + 9, stuffed.begin()));
  try {
    ravuzo::decode(stuffed);
    ADD_FAILURE() << "decoded";
  } catch (const ravuzo::CrcMismatchError& e) {
    // The bad frame carries the computed CRC with all sixteen bits inverted.
    EXPECT_EQ(e.received(), e.computed() ^ 0xFFFF);
  }
}

TEST(LoaderWire, EscapedEotEndsSkipStuffedDleBytes) {
  // SOH, 03, stuffed 0x10, stuffed 0x04, 55, stuffed 0x04, CRC..., EOT
  const Bytes stuffed{0x01, 0x03, 0x10, 0x10, 0x10, 0x04, 0x55, 0x10, 0x04, 0xAA, 0xBB, 0x04};
  // Bytes 2 and 3 are a stuffed 0x10, so the 0x10 at 4 escapes the 0x04 at 5 and that end is 6,
  // one past it; the pair at 7 and 8 ends at 9.
  EXPECT_EQ(escaped_eot_ends(stuffed), (std::vector<std::size_t>{6, 9}));
  // "10 10 04": a stuffed 0x10 before the end marker is no escaped 0x04.
  EXPECT_TRUE(escaped_eot_ends(Bytes{0x01, 0x01, 0x21, 0x10, 0x10, 0x04}).empty());
}

TEST(LoaderWire, SplitKeepsEveryByteInOrderAndHonoursCuts) {
  Bytes stuffed(20);
  for (std::size_t i = 0; i < stuffed.size(); ++i) stuffed[i] = static_cast<uint8_t>(i);
  auto sizes = [&](std::vector<std::size_t> cuts) {
    std::vector<std::size_t> out;
    Bytes joined;
    for (auto field : split_data_fields(stuffed, cuts)) {
      out.push_back(field.size());
      joined.insert(joined.end(), field.begin(), field.end());
    }
    EXPECT_EQ(joined, stuffed);
    return out;
  };
  EXPECT_EQ(sizes({}), (std::vector<std::size_t>{8, 8, 4}));
  EXPECT_EQ(sizes({3}), (std::vector<std::size_t>{3, 8, 8, 1}));
  // Cuts at 3, 5 and 16 end fields at 3, 5, 13 (eight more), 16 and 20; the next line shows cuts
  // at 0 or at or past the end add nothing.
  EXPECT_EQ(sizes({3, 5, 16}), (std::vector<std::size_t>{3, 2, 8, 3, 4}));
  EXPECT_EQ(sizes({0, 20, 25}), (std::vector<std::size_t>{8, 8, 4}));
  EXPECT_TRUE(split_data_fields({}).empty());
}

}  // namespace
}  // namespace corvel::sim
