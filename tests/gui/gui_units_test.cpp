// The GUI's pure helpers, without a display: data size texts, validators, message merging, SVG
// recolouring, crash-file names and window titles.
#include <gtest/gtest.h>

#include "gui/ansi_style.h"
#include "gui/busy_indicator.h"
#include "gui/choice_constraint.h"
#include "gui/choice_value.h"
#include "gui/console_panel.h"
#include "gui/crash_report.h"
#include "gui/cwindow.h"
#include "gui/gui_hooks.h"
#include "gui/themes.h"
#include "gui/widgets/data_size_property.h"
#include "gui/widgets/renderers.h"
#include "gui/widgets/svg_icon.h"
#include "gui/widgets/text_gauge.h"
#include "gui/widgets/validators.h"

using namespace corvel::gui;

TEST(DataSizeText, BytesWithSeparatorsThenBinaryUnits) {
  struct Row {
    uint64_t bytes;
    const char* text;
  } rows[] = {{0, "0 B"},          {1000, "1,000 B"},        {1023, "1,023 B"},
              {1024, "1.0 KiB"},   {1536, "1.5 KiB"},        {1048576, "1.0 MiB"},
              {1073741824, "1.0 GiB"}, {1099511627776ULL, "1.0 TiB"}, {5000ULL * 1099511627776ULL, "5,000.0 TiB"}};
  for (const auto& r : rows) EXPECT_EQ(data_size_text(r.bytes), r.text) << r.bytes;
  // Spaces around the number and a sign are accepted; a fraction, a hex prefix, a unit, an empty
  // text and a lone sign all give nullopt.
  EXPECT_EQ(parse_plain_integer(" 42 "), 42);
  EXPECT_EQ(parse_plain_integer("-7"), -7);
  for (const char* bad : {"1.5", "0x10", "1 KiB", "", "+"}) EXPECT_EQ(parse_plain_integer(bad), std::nullopt) << bad;
}

TEST(Validators, LiteralsAndBoundsWhereZeroIsNoBound) {
  EXPECT_TRUE(integer_text_valid("-5", 0.0, 10.0)) << "a bound of 0 is no bound";
  EXPECT_FALSE(integer_text_valid("11", 0.0, 10.0));
  // 0x0A is 10, equal to the maximum, so the bound is inclusive.
  EXPECT_TRUE(integer_text_valid("0x0A", 0.0, 10.0));
  // Binary and octal prefixes are accepted, with a single underscore between digits; "000" is
  // accepted but "010" is not, nor a doubled or leading underscore.
  EXPECT_TRUE(integer_text_valid(" 0b1_01 ", std::nullopt, std::nullopt));
  EXPECT_TRUE(integer_text_valid("0o17", std::nullopt, std::nullopt));
  EXPECT_TRUE(integer_text_valid("000", std::nullopt, std::nullopt));
  for (const char* bad : {"010", "1__0", "_1", "abc", "", "1.0"}) EXPECT_FALSE(integer_text_valid(bad, {}, {})) << bad;
  // A lower bound of 2 with no upper bound: 3 passes and 1 fails.
  EXPECT_TRUE(integer_text_valid("3", 2.0, std::nullopt));
  EXPECT_FALSE(integer_text_valid("1", 2.0, std::nullopt));

  // Exponents, underscores, a leading dot and the words inf, Infinity and nan, in either case, all
  // count as valid.
  for (const char* ok : {"1.5", "-2e3", " 1_000.5 ", "inf", "-Infinity", "nan", ".5"})
    EXPECT_TRUE(floating_text_valid(ok, {}, {})) << ok;
  for (const char* bad : {"1.2.3", "--1", "1e", "x", "", "1__0"}) EXPECT_FALSE(floating_text_valid(bad, {}, {})) << bad;
  EXPECT_FALSE(floating_text_valid("10.5", 0.0, 10.0));
  // -10.5 passes because the minimum of 0 counts as no bound, while 10.5 exceeds the maximum of
  // 10.
  EXPECT_TRUE(floating_text_valid("-10.5", 0.0, 10.0));
}

TEST(BusyMessage, KeepSavesLeadingLines) {
  // The first `keep` lines of the old message are kept and the new text goes after them: keeping 1
  // of a, b, c gives a then new, keeping 5 keeps all three lines, and keeping 0 leaves only the
  // new text.
  EXPECT_EQ(BusyIndicator::merge_message("a\nb\nc", "new", 1), "a\nnew");
  EXPECT_EQ(BusyIndicator::merge_message("a\nb\nc", "new", 5), "a\nb\nc\nnew");
  EXPECT_EQ(BusyIndicator::merge_message("a\nb", "new", 0), "new");
}

TEST(SvgRecolour, OneGroupOverABackgroundWithEverySourcePaintRemoved) {
  // The XML declaration, id and width are dropped and the viewBox kept; a background rectangle
  // sized from the 24 by 24 viewBox is added, and the source paints are removed so the one outer
  // group's fill applies with no stroke.
  std::string out = recolour_svg(
      R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" id="x" width="10" viewBox="0 0 24 24">)"
      R"(<path d="M0 0h1v1z" fill="red" stroke="blue"/><g style="fill:green"><circle r="2"/></g></svg>)",
      "#ffffff", 0.25, "#333333", 1.0);
  EXPECT_EQ(out,
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" fill="#ffffff" )"
            R"(fill-opacity="0.25"/><g stroke="none" stroke-width="0" fill="#333333" fill-opacity="1"><path d="M0 0h1v1z"/>)"
            R"(<g><circle r="2"/></g></g></svg>)");
  // A root that is not svg and text that is not XML both throw std::runtime_error.
  EXPECT_THROW(recolour_svg("<html/>", "#fff", 0, "#000", 1), std::runtime_error);
  EXPECT_THROW(recolour_svg("not xml", "#fff", 0, "#000", 1), std::runtime_error);
}

TEST(CrashReport, FileNameIsCorvAnd14Digits) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  // tm_mon counts from 0, so 1 appears as "02" in the name; tm_isdst = -1 lets mktime decide
  // daylight saving, so the local time it gives back has the same fields.
  t.tm_mon = 1;
  t.tm_mday = 29;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  EXPECT_EQ(crash_file_name(std::mktime(&t)), "corv-20240229130509.txt");
  // The report is expected to hold the exception's type and message, the "Caught in:" context and
  // the backtrace text unchanged.
  std::string report = crash_report_text(std::make_exception_ptr(std::logic_error("bad")), "a job", "  #0 f\n");
  EXPECT_NE(report.find("Exception std::logic_error: bad\nCaught in: a job\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  #0 f\n"), std::string::npos);
}

TEST(SmallTexts, TitlesGaugeCellsAndQuestions) {
  EXPECT_EQ(window_title("Console", "window/Console"), "Console");
  // A suffix after ":" in the record name is added to the title.
  EXPECT_EQ(window_title("Console", "window/Console:2"), "Console:2");
  // A negative value gives "..."; otherwise the percentage (30 of 60 is 50%), or the format with
  // {} replaced by the value.
  EXPECT_EQ(TextGauge::text_for(-1, 100, std::nullopt), "...");
  EXPECT_EQ(TextGauge::text_for(30, 60, std::nullopt), "50%");
  EXPECT_EQ(TextGauge::text_for(7, 10, std::string("{} of 10")), "7 of 10");
  // Cell texts: an integer literal becomes decimal; bytes become space-separated hex pairs, and
  // parsing accepts pairs without spaces but rejects an odd number of digits.
  EXPECT_EQ(integer_cell_text("0x0A"), "10");
  EXPECT_EQ(integer_cell_text("nope"), std::nullopt);
  EXPECT_EQ(bytes_cell_text(std::string("\x0a\xff\x10", 3)), "0a ff 10");
  EXPECT_EQ(bytes_from_cell_text("0a ff10"), std::string("\x0a\xff\x10", 3));
  EXPECT_EQ(bytes_from_cell_text("0a f"), std::nullopt);
  EXPECT_EQ(yesno_fallback_message("Go?", "Yes", "No"), "Go?\n(Yes=Yes, No=No)");
  // Dark and light colours fall on either side of 0.5.
  EXPECT_LT(luminance(47, 79, 79), 0.5);
  EXPECT_GT(luminance(255, 255, 255), 0.5);
}

TEST(AnsiRuns, TextBetweenSequencesWithTheCodesBeforeIt) {
  // Each run is the text after a sequence together with that sequence's codes: "red" with 31, then
  // " plain" with 0.
  auto runs = ansi_runs("\x1b[31mred\x1b[0m plain");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].codes, std::vector<int>{31});
  EXPECT_EQ(runs[0].text, "red");
  EXPECT_EQ(runs[1].codes, std::vector<int>{0});
  EXPECT_EQ(runs[1].text, " plain");
  // Two sequences in a row, text after the last one, and an escape that is not SGR kept as text.
  runs = ansi_runs("a\x1b[1m\x1b[4mb\x1b[2Jc");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "a");
  EXPECT_EQ(runs[1].codes, (std::vector<int>{1, 4}));
  EXPECT_EQ(runs[1].text, "b\x1b[2Jc");
  EXPECT_TRUE(ansi_runs("").empty());
}

TEST(ConsoleHistory, NewestFirstWithoutRepeatsUpToTheLimit) {
  // Newest first with repeats dropped; with a limit of 2 only the two newest, 4 and 3, are kept.
  EXPECT_EQ(ConsolePanel::history_from_lines({"a", "b", "a"}, 50), (std::deque<std::string>{"a", "b"}));
  EXPECT_EQ(ConsolePanel::history_from_lines({"1", "2", "3", "4"}, 2), (std::deque<std::string>{"4", "3"}));
  EXPECT_TRUE(ConsolePanel::history_from_lines({}, 50).empty());
}

namespace {

std::vector<corvel::ChoicePtr> pages_of(std::initializer_list<const char*> pages) {
  std::vector<corvel::ChoicePtr> out;
  // One integer choice per name, with the name as its attr and its page.
  for (const char* p : pages) out.push_back(corvel::choice(nullptr, p).integer(0).page(p));
  return out;
}

std::string page_list(const std::vector<corvel::ChoicePtr>& list) {
  std::string out;
  // Each page is followed by a comma, so an empty list gives "".
  for (const auto& d : list) out += *d->page + ",";
  return out;
}

}  // namespace

TEST(ChoiceConstraint, PagesIgnoringCaseOrPositionsOfTheSortedList) {
  auto sorted = sorted_choices(pages_of({"E", "B", "gui", "A", "D"}));
  EXPECT_EQ(page_list(sorted), "A,B,D,E,gui,");
  struct Row {
    const char* name;
    ChoiceConstraint constraint;
    const char* kept;
  } rows[] = {
      {"none", ChoiceConstraint{}, "A,B,D,E,gui,"},
      {"exclude any case", ChoiceConstraint::pages({"-GUI"}), "A,B,D,E,"},
      {"include only", ChoiceConstraint::pages({"GUI"}), "gui,"},
      {"include and exclude", ChoiceConstraint::pages({"a", "b", "-B"}), "A,"},
      {"empty list", ChoiceConstraint::pages({}), "A,B,D,E,gui,"},
      {"range", ChoiceConstraint::range(1, 3), "B,D,"},
      {"open end", ChoiceConstraint::range(3), "E,gui,"},
      {"negative first", ChoiceConstraint::range(-1, 2), "A,B,"},
      {"last below first", ChoiceConstraint::range(2, 1), "D,E,gui,"},
      {"negative last", ChoiceConstraint::range(4, -1), "gui,"},
      {"last beyond the end", ChoiceConstraint::range(3, 99), "E,gui,"},
      {"first beyond the end", ChoiceConstraint::range(9, 12), ""},
  };
  for (const auto& r : rows) EXPECT_EQ(page_list(r.constraint.apply(sorted)), r.kept) << r.name;
}

TEST(ChoiceOrder, PageSectionSubsectionPriorityStableAndDefaultsWrittenBack) {
  auto a = corvel::choice(nullptr, "a").integer(0).page("P").section("_20_S");
  auto b = corvel::choice(nullptr, "b").integer(0).page("P").section("_10_T").priority("2");
  auto c = corvel::choice(nullptr, "c").integer(0).page("P").section("_10_T").priority("1");
  auto d = corvel::choice(nullptr, "d").integer(0).page("P").section("_10_T");
  auto e = corvel::choice(nullptr, "e").integer(0).page("P").section("_10_T").subsection("x");
  std::vector<corvel::ChoicePtr> in{a, b, c, d, e};
  std::string order;
  for (const auto& x : sorted_choices(in)) order += x->attr;
  // Section _10_T sorts before _20_S, so a is last; inside _10_T the empty subsection comes before
  // "x", and priorities 1 and 2 come before d, whose default priority sorts after them.
  EXPECT_EQ(order, "cbdea");
  // Building the record writes the defaults back: the priority "ZZZZZZZZZZZZ" and an empty
  // subsection.
  EXPECT_EQ(a.build()->priority, "ZZZZZZZZZZZZ") << "the registered record receives the defaults";
  EXPECT_EQ(a.build()->subsection, "");
}

TEST(ChoiceValue, ConversionsConditionsAndNearestEntry) {
  using corvel::Value;
  using K = Value::Kind;
  // Text is converted after trimming, including hex and "yes"; values convert only when exact, so
  // 3.0 is accepted for 3 and 3.5 does not become an integer, while the text "7" does.
  EXPECT_EQ(convert_choice_text("0x2A", K::Int), Value(int64_t{42}));
  EXPECT_EQ(convert_choice_text("many", K::Int), std::nullopt);
  EXPECT_EQ(convert_choice_text(" 2.5 ", K::Real), Value(2.5));
  EXPECT_EQ(convert_choice_text("yes", K::Bool), Value(true));
  EXPECT_EQ(convert_choice_value(Value(int64_t{3}), K::Real), Value(3.0));
  EXPECT_EQ(convert_choice_value(Value(3.5), K::Int), std::nullopt);
  EXPECT_EQ(convert_choice_value(Value("7"), K::Int), Value(int64_t{7}));

  struct Cond {
    Value value;
    std::vector<Value> bounds;
    bool holds;
  } conds[] = {
      {Value(true), {}, true},          {Value(int64_t{0}), {}, false},   {Value(""), {}, false},
      {Value("b"), {Value("b")}, true}, {Value(int64_t{2}), {Value(2.0)}, true},
      {Value(int64_t{5}), {Value(int64_t{1}), Value(int64_t{5})}, true},
      {Value(int64_t{6}), {Value(int64_t{1}), Value(int64_t{5})}, false},
      {Value("x"), {Value(int64_t{1}), Value(int64_t{5})}, false},
  };
  for (const auto& c : conds) EXPECT_EQ(choice_condition_holds(c.value, c.bounds), c.holds) << c.value.repr();

  // The entries are read as numbers: 240 is nearest to 250 at index 1, 150 ties between 100 and
  // 200 and takes the earliest, and entries that are not numbers give nullopt.
  EXPECT_EQ(nearest_choice({"100", "250", "500"}, 240), 1u);
  EXPECT_EQ(nearest_choice({"100", "200"}, 150), 0u) << "the earliest on ties";
  EXPECT_EQ(nearest_choice({"low", "high"}, 1), std::nullopt);

  Value row = with_chart_cell(Value(), "name", Value("a"));
  row = with_chart_cell(row, "size", Value(int64_t{3}));
  // Setting a cell whose name already exists replaces its value, so the row still has two items.
  row = with_chart_cell(row, "name", Value("b"));
  EXPECT_EQ(chart_cell(row, "name"), Value("b"));
  EXPECT_EQ(chart_cell(row, "size"), Value(int64_t{3}));
  EXPECT_TRUE(chart_cell(row, "missing").is_none());
  EXPECT_EQ(row.as_list().items.size(), 2u);
}
