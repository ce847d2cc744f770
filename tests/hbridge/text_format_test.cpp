// Number and byte texts.
#include <gtest/gtest.h>

#include "hbridge/text_format.h"

namespace corvel::hbridge {
namespace {

// Integers keep a trailing .0, and the cases pin where exponent form starts: 0.0001 stays plain
// but 0.00001 becomes 1e-05, and 1e15 stays plain while 1e16 becomes 1e+16. Exponents always show
// a sign and at least two digits.
TEST(TextFormat, ShortestDecimalReadsBackAndKeepsPointZero) {
  const std::pair<double, const char*> cases[] = {
      {12.0, "12.0"},   {1234.5, "1234.5"},  {0.5, "0.5"},         {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},     {-0.0, "-0.0"},      {-3.25, "-3.25"},     {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e300, "1.5e+300"},
      {123456789.0, "123456789.0"}, {2.5e-7, "2.5e-07"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_shortest(value), text) << text;
}

TEST(TextFormat, GroupedThousands) {
  EXPECT_EQ(format_grouped(1234.5, 1), "1,234.5");
  EXPECT_EQ(format_grouped(-1234567.891, 2), "-1,234,567.89");
  // Rounding to 3 places carries 999.9999 up to 1000.000, so the grouping comma is placed on the
  // rounded value, not on the input.
  EXPECT_EQ(format_grouped(999.9999, 3), "1,000.000");
  EXPECT_EQ(format_grouped(12.0, 6), "12.000000");
  EXPECT_EQ(format_grouped(1000, 0), "1,000");
  EXPECT_EQ(format_grouped(-12, 0), "-12");
}

TEST(TextFormat, StrictNumbers) {
  EXPECT_EQ(parse_integer(" 42 "), 42);
  EXPECT_EQ(parse_integer("-7"), -7);
  EXPECT_EQ(parse_integer("+7"), 7);
  // Only an optional sign and decimal digits, with surrounding spaces, are accepted. A value
  // beyond the integer range fails rather than wrapping.
  for (const char* bad : {"", " ", "1.0", "1,000", "12a", "0x10", "++1", "99999999999999999999"})
    EXPECT_FALSE(parse_integer(bad).has_value()) << bad;
  EXPECT_EQ(parse_real("1234.5"), 1234.5);
  EXPECT_EQ(parse_real(" -0.25 "), -0.25);
  EXPECT_EQ(parse_real("1e3"), 1000.0);
  EXPECT_EQ(parse_real("+2"), 2.0);
  // The words nan and inf are refused, and 1e999, which overflows a double, fails instead of
  // giving infinity.
  for (const char* bad : {"", "1,234.5", "abc", "nan", "inf", "1.2.3", "--1", "1e999"})
    EXPECT_FALSE(parse_real(bad).has_value()) << bad;
}

TEST(TextFormat, HexBytes) {
  // Digits of either case are accepted. Spaces may separate byte pairs, but as 4 8 below shows,
  // they may not split one.
  EXPECT_EQ(parse_hex("48656c6C6f"), (std::vector<uint8_t>{0x48, 0x65, 0x6C, 0x6C, 0x6F}));
  EXPECT_EQ(parse_hex("48 65 6c"), (std::vector<uint8_t>{0x48, 0x65, 0x6C}));
  EXPECT_EQ(parse_hex(""), std::vector<uint8_t>{});
  EXPECT_FALSE(parse_hex("486"));
  EXPECT_FALSE(parse_hex("4 8"));
  EXPECT_FALSE(parse_hex("Hello"));
  // to_hex writes lowercase digits with no separators.
  EXPECT_EQ(to_hex(std::vector<uint8_t>{0x00, 0xAB, 0x10}), "00ab10");
}

TEST(TextFormat, Utf8InvalidSequencesAreReplaced) {
  auto decode = [](std::vector<uint8_t> b) { return utf8_with_replacement(b); };
  EXPECT_EQ(decode({'H', 'i'}), "Hi");
  EXPECT_EQ(decode({0xC2, 0xB0, 'C'}), "\u00B0C");
  EXPECT_EQ(decode({'a', 0xFF, 'b'}), "a\uFFFDb");
  EXPECT_EQ(decode({0xE2, 0x82}), "\uFFFD");                // truncated sequence: one replacement
  // Unlike the truncated sequence, an invalid lead byte and continuation pair gives one
  // replacement per byte: two for the overlong C0 AF and three for the surrogate.
  EXPECT_EQ(decode({0xC0, 0xAF}), "\uFFFD\uFFFD");          // overlong form
  EXPECT_EQ(decode({0xED, 0xA0, 0x80}), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(decode({0xF0, 0x9F, 0x98, 0x80}), "\U0001F600");
}

}  // namespace
}  // namespace corvel::hbridge
