// Property kinds, names, help texts and the value/text conversions of each kind.
#include <gtest/gtest.h>

#include "hbridge/parameter_property.h"

namespace corvel::hbridge {
namespace {

// The result is a UINT16 parameter at 129/4 with only scale, offset and units chosen. Later tests
// adjust the other fields.
Parameter numeric(std::optional<double> scale, std::optional<double> offset, std::optional<std::string> units = {}) {
  Parameter p;
  p.name = "P";
  p.datatype = "UINT16";
  p.space = 129;
  p.obj = 4;
  p.scale = scale;
  p.offset = offset;
  p.units = std::move(units);
  return p;
}

// The rules are checked in order. A value list wins even over BOOL. A STRING or FAULT datatype,
// then BOOL, win over any scale. A missing scale or offset gives integer. Units "bytes" at scale
// 1.0 give data_size, but at 0.5 give real. Scale 0.1 gives real, while scale 2.0 or 1.0 with an
// offset stays integer.
TEST(PropertyKind, FirstMatchingRuleWins) {
  struct Case {
    const char* name;
    Parameter p;
    PropertyKind kind;
  };
  Parameter bool_with_list = numeric(std::nullopt, std::nullopt);
  bool_with_list.datatype = "BOOL";
  bool_with_list.choices = {{0, "Off"}, {1, "On"}};
  Parameter text = numeric(1.0, 0.0);
  text.datatype = "STRING32";
  Parameter fault = numeric(std::nullopt, std::nullopt);
  fault.datatype = "FAULT";
  Parameter check = numeric(1.0, 0.0);
  check.datatype = "BOOL";
  const Case cases[] = {
      {"value list over BOOL", bool_with_list, PropertyKind::enumeration},
      {"string", text, PropertyKind::string},
      {"fault", fault, PropertyKind::fault},
      {"bool", check, PropertyKind::boolean},
      {"no scale", numeric(std::nullopt, 0.0), PropertyKind::integer},
      {"no offset", numeric(0.1, std::nullopt), PropertyKind::integer},
      {"bytes", numeric(1.0, 0.0, "bytes"), PropertyKind::data_size},
      {"bytes with scale 0.5", numeric(0.5, 0.0, "bytes"), PropertyKind::real},
      {"scale 0.1", numeric(0.1, 0.0, "V"), PropertyKind::real},
      {"scale 2.0", numeric(2.0, 0.0), PropertyKind::integer},
      {"scale 1 with offset", numeric(1.0, -40.0, "\u00B0C"), PropertyKind::integer},
  };
  for (const auto& c : cases) EXPECT_EQ(property_kind(c.p), c.kind) << c.name;
}

// property_name is "space/object". Help text is the description, a newline and "Default: " with
// default_text or "None". Here 1200 × 0.01 = 12.0, followed by the units V.
TEST(PropertyCommon, NameHelpAndReadOnly) {
  Parameter p = numeric(0.01, 0.0, "V");
  p.space = 130;
  p.obj = 0;
  p.description = "Supply voltage warning threshold";
  p.datadefault = 1200;
  EXPECT_EQ(property_name(p), "130/0");
  EXPECT_EQ(property_help_text(p), "Supply voltage warning threshold\nDefault: 12.0 V");
  p.datadefault.reset();
  p.description.reset();
  // A missing description still leaves the newline before the default.
  EXPECT_EQ(property_help_text(p), "\nDefault: None");
  EXPECT_FALSE(property_read_only(p));
  // Only NOBODY as write access makes the property read-only among the levels shown here.
  p.write_access = UserLevel::NOBODY;
  EXPECT_TRUE(property_read_only(p));
}

// A listed default shows its label, and an unlisted one gives nothing. Scale 0.5 and offset 1 map
// 4 to 4 × 0.5 + 1 = 3.0. 165 − 40 gives "125.0 °C". Without an offset the raw value 250 is shown
// as is, without its units.
TEST(PropertyCommon, DefaultText) {
  struct Case {
    const char* name;
    Parameter p;
    std::optional<std::string> text;
  };
  Parameter listed = numeric(std::nullopt, std::nullopt);
  listed.choices = {{0, "Coast"}, {1, "Brake"}};
  listed.datadefault = 1;
  Parameter unlisted = listed;
  unlisted.datadefault = 7;
  Parameter scaled = numeric(0.5, 1.0);
  scaled.datadefault = 4;
  Parameter with_units = numeric(1.0, -40.0, "\u00B0C");
  with_units.datadefault = 165;
  Parameter raw = numeric(0.1, std::nullopt, "A");
  raw.datadefault = 250;
  const Case cases[] = {{"absent", numeric(1.0, 0.0), std::nullopt},
                        {"label", listed, "Brake"},
                        {"label missing", unlisted, std::nullopt},
                        {"physical", scaled, "3.0"},
                        {"physical with units", with_units, "125.0 \u00B0C"},
                        {"raw without offset", raw, "250"}};
  for (const auto& c : cases) EXPECT_EQ(c.p.default_text(), c.text) << c.name;
}

// Decimals follow the scale: one for 0.1, two for 0.01, three for 0.001, and six for 0.5. Output
// has thousands separators, but input must not. Parsing reverses the mapping: (−39.9 + 40) / 0.1 =
// 1.
TEST(PropertyConversions, RealShowsSeparatorsAndRefusesThem) {
  const Parameter p = numeric(0.1, 0.0);
  EXPECT_EQ(real_value_to_text(p, 12345), "1,234.5");
  EXPECT_EQ(real_text_to_value(p, "1234.5"), 12345);
  EXPECT_FALSE(real_text_to_value(p, "1,234.5").has_value());
  EXPECT_FALSE(real_text_to_value(p, "abc").has_value());
  EXPECT_EQ(real_value_to_text(numeric(0.01, 0.0), 123456), "1,234.56");
  EXPECT_EQ(real_value_to_text(numeric(0.001, 0.0), 13800), "13.800");
  EXPECT_EQ(real_value_to_text(numeric(0.5, 0.0), 3), "1.500000");
  EXPECT_EQ(real_value_to_text(numeric(0.1, -40.0), 0), "-40.0");
  EXPECT_EQ(real_text_to_value(numeric(0.1, -40.0), "-39.9"), 1);
}

TEST(PropertyConversions, IntegerRoundsHalvesToEven) {
  const Parameter p = numeric(2.0, 0.0);
  EXPECT_EQ(integer_value_to_text(p, 7), "14");
  EXPECT_EQ(integer_text_to_value(p, "15"), 8);  // 7.5 → 8
  EXPECT_EQ(integer_text_to_value(p, "13"), 6);  // 6.5 → 6
  EXPECT_FALSE(integer_text_to_value(p, "fifteen").has_value());
  const Parameter offset = numeric(1.0, -40.0);
  EXPECT_EQ(integer_value_to_text(offset, 165), "125");
  EXPECT_EQ(integer_text_to_value(offset, "125"), 165);
  const Parameter bare = numeric(std::nullopt, std::nullopt);
  EXPECT_EQ(integer_value_to_text(bare, -3), "-3");
  EXPECT_EQ(integer_text_to_value(bare, "2.5"), 2);
  EXPECT_FALSE(integer_text_to_value(bare, "1e30").has_value());
}

// Units step by 1024 from B up to TiB, with one decimal above bytes: 1536 / 1024 = 1.5 KiB. TiB is
// the largest unit, so 2^50 shows as 1,024.0 TiB. Input must be a plain byte count without units
// or separators.
TEST(PropertyConversions, DataSize) {
  const std::pair<int64_t, const char*> cases[] = {{0, "0 B"},          {1000, "1,000 B"},
                                                   {1023, "1,023 B"},    {1024, "1.0 KiB"},
                                                   {1536, "1.5 KiB"},    {1048576, "1.0 MiB"},
                                                   {1073741824, "1.0 GiB"}, {1099511627776, "1.0 TiB"},
                                                   {1125899906842624, "1,024.0 TiB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(data_size_text(bytes), text);
  const Parameter p = numeric(1.0, 0.0, "bytes");
  EXPECT_EQ(data_size_value_to_text(p, 4096), "4.0 KiB");
  EXPECT_EQ(data_size_text_to_value(p, "4096"), 4096);
  EXPECT_FALSE(data_size_text_to_value(p, "4.0 KiB").has_value());
  EXPECT_FALSE(data_size_text_to_value(p, "4,096").has_value());
}

// A value missing from the list shows as its number, and a text must match a label exactly. Hex,
// with or without blanks, becomes text, and the byte ff turns into U+FFFD. Text that is not hex
// passes unchanged. Any nonzero value such as 2 is checked.
TEST(PropertyConversions, EnumerationAndString) {
  Parameter p = numeric(std::nullopt, std::nullopt);
  p.choices = {{0, "Off"}, {1, "On"}};
  EXPECT_EQ(enum_value_to_text(p, 1), "On");
  EXPECT_EQ(enum_value_to_text(p, 5), "5");
  EXPECT_EQ(enum_text_to_value(p, "Off"), 0);
  EXPECT_FALSE(enum_text_to_value(p, "Maybe").has_value());
  EXPECT_EQ(string_value_to_text("48656c6c6f"), "Hello");
  EXPECT_EQ(string_value_to_text("48 65 6C 6C 6F"), "Hello");
  EXPECT_EQ(string_value_to_text("4869ff"), "Hi\uFFFD");
  EXPECT_EQ(string_value_to_text("Hello world"), "Hello world");
  EXPECT_EQ(string_value_to_text(""), "");
  EXPECT_TRUE(bool_value_to_check(2));
  EXPECT_EQ(bool_check_to_value(false), 0);
}

}  // namespace
}  // namespace corvel::hbridge
