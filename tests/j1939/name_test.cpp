/*
 * Tests NAME, the 64-bit identity built from bounded fields. Construction from Fields packs them
 * at fixed bit positions, and from_name64 and from_bytes unpack them. to_bytes and hex render the
 * value low byte first. The layout test decodes each row's 64-bit value again to check both
 * directions, and the validation test pins the exact ValueError text for each out-of-range field.
 */
#include "j1939/name.h"

#include <gtest/gtest.h>

#include "j1939/errors.h"
#include "wire.h"

namespace corvel::j1939 {
namespace {

using test::bytes;

// One row: a label for the trace, the fields given, and the 64-bit value they must pack to.
struct Layout {
  const char* name;
  NAME::Fields fields;
  uint64_t name64;
};

TEST(Name, FieldsComposeTheDocumentedLayout) {
  // Omitted fields take defaults, and the defaults pack to 0x1FFFFF, all 21 identity bits set. So
  // every other row sets identity to 0 to isolate its own field. Bit 48, between function (bits
  // 40-47) and vehicle system (from bit 49), is set by no field.
  const Layout cases[] = {
      {"defaults", {}, 0x1FFFFF},
      {"identity", {.identity = 39}, 39},
      {"manufacturer code at bit 21", {.identity = 0, .manufacturer_code = 2047}, 0x7FFull << 21},
      {"ECU instance at bit 32", {.identity = 0, .ecu_instance = 5}, 5ull << 32},
      {"function instance at bit 35", {.identity = 0, .function_instance = 31}, 31ull << 35},
      {"function at bit 40", {.identity = 0, .function = 0x81}, 0x81ull << 40},
      {"vehicle system at bit 49, above the reserved bit", {.identity = 0, .vehicle_system = 127}, 127ull << 49},
      {"vehicle instance at bit 56", {.identity = 0, .vehicle_instance = 15}, 15ull << 56},
      {"industry group at bit 60", {.identity = 0, .industry_group = 7}, 7ull << 60},
      {"arbitrary address capable at bit 63", {.identity = 0, .arbitrary_address_capable = true}, 1ull << 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NAME name(c.fields);
    EXPECT_EQ(name.name64(), c.name64);
    // And back: decoding gives the same fields.
    const NAME again = NAME::from_name64(c.name64);
    EXPECT_EQ(again.identity(), name.identity());
    EXPECT_EQ(again.manufacturer_code(), name.manufacturer_code());
    EXPECT_EQ(again.ecu_instance(), name.ecu_instance());
    EXPECT_EQ(again.function_instance(), name.function_instance());
    EXPECT_EQ(again.function(), name.function());
    EXPECT_EQ(again.vehicle_system(), name.vehicle_system());
    EXPECT_EQ(again.vehicle_instance(), name.vehicle_instance());
    EXPECT_EQ(again.industry_group(), name.industry_group());
    EXPECT_EQ(again.arbitrary_address_capable(), name.arbitrary_address_capable());
  }
}

TEST(Name, FromName64Extremes) {
  const NAME zero = NAME::from_name64(0);
  EXPECT_EQ(zero.identity(), 0u);
  EXPECT_EQ(zero.manufacturer_code(), 0u);
  EXPECT_EQ(zero.industry_group(), 0u);
  EXPECT_FALSE(zero.arbitrary_address_capable());
  EXPECT_EQ(zero.name64(), 0u);

  // From all ones every field reads its maximum, 2097151 being 2^21 - 1. Re-encoding gives back
  // every bit except the reserved bit 48.
  const NAME all = NAME::from_name64(~0ull);
  EXPECT_EQ(all.identity(), 2097151u);
  EXPECT_EQ(all.manufacturer_code(), 2047u);
  EXPECT_EQ(all.ecu_instance(), 7u);
  EXPECT_EQ(all.function_instance(), 31u);
  EXPECT_EQ(all.function(), 255u);
  EXPECT_EQ(all.vehicle_system(), 127u);
  EXPECT_EQ(all.vehicle_instance(), 15u);
  EXPECT_EQ(all.industry_group(), 7u);
  EXPECT_TRUE(all.arbitrary_address_capable());
  EXPECT_EQ(all.name64(), ~0ull - (1ull << 48));  // the reserved bit is dropped
}

TEST(Name, FromBytesIsLittleEndian) {
  // Little-endian: the first byte, 0x27, is identity 39, and the top bit of the last byte, 0x80,
  // is bit 63, arbitrary address capable.
  const NAME name = NAME::from_bytes(bytes({0x27, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(name.identity(), 39u);
  EXPECT_TRUE(name.arbitrary_address_capable());
  EXPECT_EQ(name.name64(), 0x8000000000000027ull);
  const auto raw = name.to_bytes();
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), bytes({0x27, 0, 0, 0, 0, 0, 0, 0x80}));
}

TEST(Name, FromBytesNeedsExactlyEight) {
  // Short and long inputs are both refused with the same message; only exactly 8 bytes decode.
  for (std::size_t n : {0, 7, 9}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> data(n, 0);
    try {
      NAME::from_bytes(data);
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "NAME data must be 8 bytes");
    }
  }
}

TEST(Name, Hex) {
  EXPECT_EQ(DEFAULT_NAME.name64(), 0x1FFFFFu);
  // hex prints bytes low first, so 0x1FFFFF reads ff ff 1f followed by five zero bytes,
  // space-separated by default.
  EXPECT_EQ(DEFAULT_NAME.hex(), "ff ff 1f 00 00 00 00 00");
  const NAME name = NAME::from_name64(0x800000000000FFFFull | 0x1Full << 16);
  EXPECT_EQ(name.hex(""), "ffff1f0000000080");
  EXPECT_EQ(name.hex(":", 2), "ffff:1f00:0000:0080");
  // With group size 3 over 8 bytes, the split is 2+3+3 counted from the right, or 3+3+2 with -3
  // counted from the left. Size 0 means no grouping, so the separator never appears.
  EXPECT_EQ(name.hex(" ", 3), "ffff 1f0000 000080");   // groups counted from the right
  EXPECT_EQ(name.hex(" ", -3), "ffff1f 000000 0080");  // from the left
  EXPECT_EQ(name.hex("-", 0), "ffff1f0000000080");
}

TEST(Name, FieldValidation) {
  struct Case {
    NAME::Fields fields;
    const char* message;
  };
  // Identity -1 fails just like 2097152, so negative values are checked too. When several fields
  // are bad, only the first one checked, identity, is reported.
  const Case cases[] = {
      {{.identity = 2097152}, "Identity must be 21 bits"},
      {{.identity = -1}, "Identity must be 21 bits"},
      {{.manufacturer_code = 2048}, "Manufacturer code must be 0 to 2047"},
      {{.ecu_instance = 8}, "ECU instance must be 0-7"},
      {{.function_instance = 32}, "Function instance must be 0-31"},
      {{.function = 256}, "Function must be 0-255"},
      {{.vehicle_system = 128}, "Vehicle system must be 0-127"},
      {{.vehicle_instance = 16}, "Vehicle instance must be 0-15"},
      {{.industry_group = 8}, "Industry group must be 0-7"},
      // The first failing field in the documented order wins.
      {{.identity = 2097152, .vehicle_instance = 16}, "Identity must be 21 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      NAME name(c.fields);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace corvel::j1939
