/*
 * Tests the engine's literal text form. written_form turns values into text, and parse_literal
 * reads back exactly one whole literal or yields nothing. read_as reads stored text by an expected
 * value kind and returns the fallback when the text does not fit. The final test ties the three
 * together: each value is written, then read back by its kind and, except for texts, as a literal.
 */
#include "engine/literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using corvel::Bytes;
using corvel::parse_literal;
using corvel::read_as;
using corvel::Value;
using corvel::ValueList;
using corvel::written_form;

namespace {

// The flag in ValueList is true for a tuple and false for a list, which decides between
// parentheses and brackets in the written form.
Value list(std::vector<Value> items) { return Value(ValueList{std::move(items), false}); }
Value tuple(std::vector<Value> items) { return Value(ValueList{std::move(items), true}); }
const double inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(Literal, WrittenFormsFollowTheProfileConventions) {
  struct Row { Value v; const char* text; };
  // Booleans and the empty value are written as True, False and None, and a one-item tuple keeps
  // its trailing comma. Texts use single quotes, but switch to double quotes when they hold a
  // single quote and no double one; when they hold both, single quotes are kept and the single
  // quote is escaped.
  const Row rows[] = {
      {Value("plain text"), "plain text"},
      {Value(-42), "-42"},
      {Value(int64_t{9223372036854775807}), "9223372036854775807"},
      {Value(1.0), "1.0"},
      {Value(0.25), "0.25"},
      {Value(1e-05), "1e-05"},
      {Value(true), "True"},
      {Value(false), "False"},
      {list({1, "a", 2.5, Value(), true}), "[1, 'a', 2.5, None, True]"},
      {tuple({5}), "(5,)"},
      {tuple({}), "()"},
      {list({"it's", "say \"hi\"", "both ' \""}), R"(["it's", 'say "hi"', 'both \' "'])"},
      {list({"tab\there\nnew\\line"}), R"(['tab\there\nnew\\line'])"},
      {list({list({1, tuple({2, 3})}), list({})}), "[[1, (2, 3)], []]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(written_form(r.v), r.text);
  }
}

TEST(Literal, ReadsNumbersWordsTextsAndContainers) {
  struct Row { const char* text; Value expected; };
  // Signs may repeat and be spaced ("--3" is 3), and reals out of range become inf or 0.0. A lone
  // parenthesised value is not a tuple, braces read as a list of key-value tuples, and an unknown
  // escape such as \q keeps its backslash.
  const Row rows[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"- 3", -3},
      {"--3", 3},
      {"0x27", 39},
      {"0X1f", 31},
      {"0o17", 15},
      {"0b101", 5},
      {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
      {"1.5", 1.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"1e-05", 1e-05},
      {"-2.5E3", -2500.0},
      {"007.5", 7.5},
      {"inf", inf},
      {"-inf", -inf},
      {"1e999", inf},
      {"1e-999", 0.0},
      {"True", true},
      {"False", false},
      {"None", Value()},
      {"  42  ", 42},
      {"'single'", "single"},
      {"\"double\"", "double"},
      {R"('it\'s')", "it's"},
      {R"('a\\b\n\t\r\x41\101\u00e9\U0001F600')", "a\\b\n\t\rAA\xC3\xA9\xF0\x9F\x98\x80"},
      {R"('\q')", "\\q"},
      {R"(r'a\nb')", "a\\nb"},
      {R"(u'x')", "x"},
      {"'\xC3\xA9t\xC3\xA9'", "\xC3\xA9t\xC3\xA9"},
      {R"(b'\x00\xff')", Value(Bytes{std::string("\x00\xff", 2)})},
      {"b'\xC3\xA9'", Value(Bytes{"\xC3\xA9"})},  // raw octets, as bytes values are written
      {"[]", list({})},
      {"[1, 'a', None]", list({1, "a", Value()})},
      {"[1, 2,]", list({1, 2})},
      {"()", tuple({})},
      {"(5,)", tuple({5})},
      {"(5)", 5},
      {"((1, 2), [3])", tuple({tuple({1, 2}), list({3})})},
      {"{}", list({})},
      {"{'a': 1, 2: [3]}", list({tuple({"a", 1}), tuple({2, list({3})})})},
      {"[\n 1,\t2 ]", list({1, 2})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto v = parse_literal(r.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, r.expected) << v->repr();
  }
  // nan is checked apart because it never compares equal to itself.
  auto nan = parse_literal("[nan]");
  ASSERT_TRUE(nan && nan->is_list());
  EXPECT_TRUE(std::isnan(nan->as_list().items.at(0).as_real()));
}

TEST(Literal, RejectsWhatIsNotOneWholeLiteral) {
  // Among the rejected texts: lowercase words, an integer with a leading zero (though 007.5 is
  // accepted as a real), two adjacent strings, a missing comma, values beyond the 64-bit integer
  // range, and a raw line break inside quotes.
  const char* rows[] = {
      "",         "abc",          "true",        "none",     "0123",      "12abc",    "1e",
      "1.2.3",    ".",            "-",           "0x",       "0b102",     "1j",       "'open",
      "'a' 'b'",  "'''x'''",      "[1, 2",       "[1 2]",    "[,]",       "(1,,)",    "{1}",
      "{'a' 1}",  "[1] x",        "9223372036854775808",     "-9223372036854775809",
      "0x1ffffffffffffffff",      R"('\x4')",    R"('\ud800')", "'line\nbreak'",
      "x'a'",     "-[1]",         "-True",       "infinity",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_literal(text).has_value());
  }
  // Nesting is limited: 100 levels parse and 101 fail.
  std::string deep(101, '[');
  deep += std::string(101, ']');
  EXPECT_FALSE(parse_literal(deep).has_value());
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(parse_literal(ok).has_value());
  std::string very_deep(200000, '[');  // must not exhaust the stack
  EXPECT_FALSE(parse_literal(very_deep).has_value());
}

TEST(Literal, ReadsStoredTextsByKind) {
  using K = Value::Kind;
  const Value fb("fallback");
  struct Row { K kind; const char* text; Value expected; };
  // Int takes only plain decimal with an optional sign and spaces. Bool gives true for exactly
  // True and false for anything else, rather than the fallback. Text and None return the text
  // unchanged. Every other failure yields fb.
  const Row rows[] = {
      {K::Int, "42", 42},
      {K::Int, "-7", -7},
      {K::Int, "+3", 3},
      {K::Int, " 5 ", 5},
      {K::Int, "0x27", fb},
      {K::Int, "4.0", fb},
      {K::Int, "1_000", fb},
      {K::Int, "", fb},
      {K::Int, "True", fb},
      {K::Int, "99999999999999999999", fb},
      {K::Real, "0.25", 0.25},
      {K::Real, "3", 3.0},
      {K::Real, "-1e-05", -1e-05},
      {K::Real, "inf", inf},
      {K::Real, "-Infinity", -inf},
      {K::Real, "0x1p3", fb},
      {K::Real, "1,5", fb},
      {K::Real, "", fb},
      {K::Bool, "True", true},
      {K::Bool, "False", false},
      {K::Bool, "true", false},
      {K::Bool, "1", false},
      {K::Bool, " True", false},
      {K::List, "[1, 'a']", list({1, "a"})},
      {K::List, "(5,)", tuple({5})},
      {K::List, "5", fb},
      {K::List, "[1,", fb},
      {K::List, "abc", fb},
      {K::Text, "  as is %(x)s ", "  as is %(x)s "},
      {K::None, "text", "text"},
      {K::Bytes, "b'ab'", Value(Bytes{"ab"})},
      {K::Bytes, "'ab'", fb},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(read_as(r.kind, r.text, fb), r.expected);
  }
  EXPECT_TRUE(std::isnan(read_as(K::Real, "nan", fb).as_real()));
}

TEST(Literal, EveryWrittenFormReadsBackByItsKind) {
  const Value values[] = {
      Value(0), Value(std::numeric_limits<int64_t>::min()), Value(std::numeric_limits<int64_t>::max()),
      Value(0.1), Value(-0.0), Value(1e300), Value(5e-324), Value(1.7976931348623157e308), Value(inf),
      Value(-inf), Value(true), Value(false), Value("text with 'quotes' and \"more\""),
      list({}), tuple({}), tuple({"x"}),
      list({1, -2.5, "q'\"\\\n\t\x01\x7f", Value(), false, tuple({list({}), 1e-05}), Value(Bytes{"\x00\x80"})}),
  };
  for (const auto& v : values) {
    std::string text = written_form(v);
    SCOPED_TRACE(text);
    // Each value must read back equal from its written form when read_as is told its kind.
    EXPECT_EQ(read_as(v.kind(), text, Value("fallback")), v);
    if (!v.is_text()) {  // texts are stored bare, everything else is also a literal
      auto literal = parse_literal(text);
      ASSERT_TRUE(literal.has_value());
      EXPECT_EQ(*literal, v);
    }
  }
}
