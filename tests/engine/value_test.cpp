/*
 * Checks Value's text forms: None and True, reals always with a dot or exponent, lists in
 * brackets, a one-item tuple with a trailing comma, and strings in double quotes when they contain
 * a single quote.
 */
#include "engine/value.h"

#include <gtest/gtest.h>

using corvel::Value;
using corvel::ValueList;

TEST(Value, TextFormsFollowTheProfileConventions) {
  struct Row { Value v; const char* str; };
  const Row rows[] = {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(-12), "-12"},
      {Value(1.0), "1.0"},
      {Value(0.25), "0.25"},
      {Value(1e-05), "1e-05"},
      {Value("it's"), "it's"},
      {Value(std::vector<Value>{1, "a", 2.5}), "[1, 'a', 2.5]"},
      {Value(ValueList{{5}, true}), "(5,)"},
      {Value(std::vector<Value>{"it's"}), "[\"it's\"]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.str);
    EXPECT_EQ(r.v.str(), r.str);
  }
}

// get<double> accepts a stored integer; asking for an integer from text throws
// std::bad_variant_access.
TEST(Value, TypedAccessWidensWholeNumbersToReals) {
  EXPECT_DOUBLE_EQ(Value(3).get<double>(), 3.0);
  EXPECT_EQ(Value(7).get<int64_t>(), 7);
  EXPECT_THROW(Value("x").get<int64_t>(), std::bad_variant_access);
}
