// The tab-separated text form of the parameter list.
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "hbridge/errors.h"
#include "hbridge/parameter_reader.h"
#include "support/process.h"

namespace corvel::hbridge {
namespace {

const std::string heading =
    "Name\tPersistence\tType\tSpace\tObject\tRead\tWrite\tDefault\tMin\tMax\tScale\tOffset\tUnits\t"
    "a\tb\tc\tValues\tDescription\tNotes\tSupport\r\n";

// A data line of 20 fields: a supported UINT8 object 129/1, with `changes` replacing fields.
std::string line(const std::map<int, std::string>& changes = {}) {
  // Indices missing from the map, such as 12 to 18, are created empty by `f[i]` below.
  std::map<int, std::string> f{{0, "Mode"},       {1, "Persistent"}, {2, "UINT8"},   {3, "129:Device"},
                               {4, "1"},          {5, "0:Everybody"}, {6, "5:OEM"},  {7, "1"},
                               {8, "0"},          {9, "3"},          {10, "1.0"},    {11, "0.0"},
                               {19, "Supported"}};
  for (const auto& [i, v] : changes) f[i] = v;
  std::string out;
  // Fields are joined by tabs, with no tab before the first.
  for (int i = 0; i < 20; ++i) out += (i ? "\t" : "") + f[i];
  return out + "\r\n";
}

// "params.csv" is the source name used at the start of every error message.
std::vector<Parameter> parse(const std::string& text) { return parse_parameter_text(text, "params.csv"); }

TEST(ParameterText, ReadsEveryField) {
  // Fields are trimmed, so " 2500 " reads as 2500. Number fields that do not parse, such as "x",
  // "" and "bad", become absent. Space and access use the number before the colon, so
  // "6:Manufacturer" is MANUFACTURER. " SUPPORTED " still counts as supported.
  const auto list = parse(heading + line({{0, "Current limit"}, {2, "UINT16"}, {3, "201:Port 1"}, {4, "1"},
                                          {5, "6:Manufacturer"}, {6, "255:Nobody"}, {7, " 2500 "}, {8, "x"}, {9, ""},
                                          {10, "0.01"}, {11, "bad"}, {12, "  A "}, {17, " Output limit "},
                                          {18, "checked"}, {19, " SUPPORTED "}}));
  ASSERT_EQ(list.size(), 1u);
  const Parameter& p = list[0];
  EXPECT_EQ(p.name, "Current limit");
  EXPECT_TRUE(p.persistent);
  EXPECT_EQ(p.datatype, "UINT16");
  EXPECT_EQ(p.space, 201);
  EXPECT_EQ(p.obj, 1);
  EXPECT_EQ(p.read_access, UserLevel::MANUFACTURER);
  EXPECT_EQ(p.write_access, UserLevel::NOBODY);
  EXPECT_EQ(p.datadefault, 2500);
  EXPECT_FALSE(p.datamin.has_value());
  EXPECT_FALSE(p.datamax.has_value());
  EXPECT_EQ(p.scale, 0.01);
  EXPECT_FALSE(p.offset.has_value());
  EXPECT_EQ(p.units, "A");
  EXPECT_TRUE(p.choices.empty());
  EXPECT_EQ(p.description, "Output limit");
  EXPECT_EQ(p.notes, "checked");
  EXPECT_TRUE(p.supported);
}

TEST(ParameterText, QuotedFieldsAndValueListsWithRanges) {
  // A quoted name with a doubled quote and a tab, and a value list over several lines with a
  // range line whose label keeps its leading blank.
  const std::string text = heading + line({{0, "\"Say \"\"hi\"\"\tnow\""}, {16, "\"0: Off\r\n2-4: Level\r\nnote without number: x\r\n\""}});
  const auto list = parse(text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Say \"hi\"\tnow");
  const std::map<int64_t, std::string> expected{{0, "Off"}, {2, " Level (2)"}, {3, " Level (3)"}, {4, " Level (4)"}};
  EXPECT_EQ(list[0].choices, expected);
}

// The heading, an empty line and a line of blank fields are skipped. "Not supported" drops row B.
// Persistence is recognised only by the exact word, so "persistent" reads as false.
TEST(ParameterText, SkipsHeadingBlankAndUnsupportedLines) {
  const std::string text = heading + line({{0, "A"}}) + "\r\n" + "\t\t \t\r\n" +
                           line({{0, "B"}, {19, "Not supported"}}) + line({{0, "C"}, {1, "persistent"}, {4, "2"}});
  const auto list = parse(text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "A");
  EXPECT_EQ(list[1].name, "C");
  EXPECT_FALSE(list[1].persistent);  // only exactly "Persistent"
  EXPECT_TRUE(parse(heading).empty());
  EXPECT_TRUE(parse("").empty());
}

// Removing every \r, then the final \n, shows that bare LF ends are accepted and that the last
// line needs no line end.
TEST(ParameterText, AcceptsBareLineFeedsAndNoFinalLineEnd) {
  std::string text = heading + line({{0, "A"}}) + line({{0, "B"}});
  std::string lf;
  for (char c : text)
    if (c != '\r') lf += c;
  lf.pop_back();
  const auto list = parse(lf);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "B");
  EXPECT_EQ(list[1].write_access, UserLevel::OEM);
}

struct ErrorCase {
  const char* name;
  std::string text;
  const char* error;
};

class ParameterTextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParameterTextErrors, NameFileLineAndProblem) {
  try {
    parse(GetParam().text);
    FAIL() << "parsed";
  } catch (const ParameterFileError& e) {
    EXPECT_STREQ(e.what(), GetParam().error);
  }
}

// A single range of 0–3999999999 is too large, and so are 0–39999 and 40000–79999 together, so the
// size limit counts every range in the field. An unclosed quote is reported at the line where it
// opened. Fields are checked before support, so unsupported lines still fail. Line numbers count
// the physical lines inside quotes.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParameterTextErrors,
    ::testing::Values(
        ErrorCase{"TooFewFields", heading + line() + "a\tb\tc\r\n", "params.csv:3: 3 fields, at least 20 needed"},
        ErrorCase{"SpaceWithoutNumber", heading + line({{3, "Device"}}), "params.csv:2: space \"Device\" has no number"},
        ErrorCase{"ObjectNotANumber", heading + line({{4, "one"}}), "params.csv:2: object \"one\" is not a number"},
        ErrorCase{"AccessWithoutNumber", heading + line({{5, ":Everybody"}}), "params.csv:2: read access \":Everybody\" has no number"},
        ErrorCase{"AccessNotAUserLevel", heading + line({{6, "9:Someone"}}), "params.csv:2: write access: 9 is not a user level"},
        ErrorCase{"ValueLineWithoutColon", heading + line({{16, "\"0:Off\n1 On\""}}),
                  "params.csv:2: value list line \"1 On\" has no colon"},
        ErrorCase{"HugeRange", heading + line({{16, "0-4000000000:x"}}), "params.csv:2: value range 0-4000000000 is too large"},
        ErrorCase{"RangesTooLargeTogether", heading + line({{16, "\"0-39999:a\n40000-79999:b\""}}),
                  "params.csv:2: value range 40000-79999 is too large"},
        ErrorCase{"UnclosedQuote", heading + line() + "\"open\tfield\r\n\r\n", "params.csv:3: quoted field not closed"},
        ErrorCase{"TextAfterClosingQuote", heading + line({{0, "\"Mode\"x"}}), "params.csv:2: text after the closing quote of a field"},
        ErrorCase{"QuoteInsideField", heading + line() + line({{0, "Mo\"de"}}), "params.csv:3: quote inside an unquoted field"},
        ErrorCase{"ErrorsInUnsupportedLinesCount", heading + line({{4, "x"}, {19, "no"}}),
                  "params.csv:2: object \"x\" is not a number"},
        ErrorCase{"LineNumbersCountLinesInsideQuotes", heading + line({{16, "\"0:a\r\n1:b\""}}) + line({{3, "x"}}),
                  "params.csv:4: space \"x\" has no number"}),
    [](const auto& info) { return std::string(info.param.name); });

// A .csv path is read as this text form. An unopenable file gives the path, "cannot open" and the
// system's error text.
TEST(ParameterText, FilesAreChosenByTheirSuffix) {
  corvel::testing::TempDir dir;
  const std::string path = dir.path() + "/list.csv";
  std::ofstream(path, std::ios::binary) << heading << line({{0, "From file"}});
  const auto list = read_parameters_from_file(path);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "From file");
  try {
    read_parameters_from_file(dir.path() + "/missing.csv");
    FAIL();
  } catch (const ParameterFileError& e) {
    EXPECT_EQ(std::string(e.what()), dir.path() + "/missing.csv: cannot open: No such file or directory");
  }
}

}  // namespace
}  // namespace corvel::hbridge
