// DataSignal: validity by time-out, numeric updates only, labels for enumerated values.
#include "device/data_signal.h"

#include <gtest/gtest.h>

#include "engine/errors.h"

namespace corvel::device {
namespace {

// The check time for every case; updates are stamped relative to it.
constexpr double T0 = 1.7e9;  // seconds since the epoch

// Valid while the age is at most the time-out (0.5 s ago with a 0.5 s time-out still counts).
// Never updated means invalid, and without a time-out a signal is always valid.
TEST(DataSignal, ValidityFollowsTheTimeout) {
  const struct {
    const char* what;
    std::optional<double> timeout;
    std::optional<double> updated_ago;  // nothing: never updated
    bool valid;
  } cases[] = {
      {"updated 0.4 s ago, time-out 0.5 s", 0.5, 0.4, true},
      {"updated 0.5 s ago, time-out 0.5 s", 0.5, 0.5, true},
      {"updated 0.6 s ago, time-out 0.5 s", 0.5, 0.6, false},
      {"never updated, time-out 0.5 s", 0.5, std::nullopt, false},
      {"no time-out, never updated", std::nullopt, std::nullopt, true},
      {"no time-out, updated long ago", std::nullopt, 1e6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the time-out differs between cases.
    DataSignal s("QNSTAT.BattVoltage", "V", std::nullopt, c.timeout);
    if (c.updated_ago) s.update_value(24.0, T0 - *c.updated_ago);
    EXPECT_EQ(s.is_valid(T0), c.valid);
  }
}

// Integers and doubles are stored as doubles. Strings, booleans, empty values and lists throw
// ValueError and keep both the value and its stamp.
TEST(DataSignal, UpdateTakesNumbersOnlyAndStampsThem) {
  DataSignal s("QNSTAT.SysTemp", "°C", "Board temperature", 0.25);
  s.update_value(Value(31), T0);
  EXPECT_EQ(s.value(), 31.0);
  EXPECT_EQ(s.last_update_time(), T0);
  s.update_value(Value(31.5), T0 + 1);
  EXPECT_EQ(s.value(), 31.5);

  for (const Value& bad :
       {Value("hot"), Value(true), Value(), Value(std::vector<Value>{Value(1)})}) {
    SCOPED_TRACE(bad.repr());
    EXPECT_THROW(s.update_value(bad, T0 + 2), ValueError);
    EXPECT_EQ(s.value(), 31.5) << "the stored value stays";
    EXPECT_EQ(s.last_update_time(), T0 + 1);
  }
  try {
    s.update_value(Value("hot"), T0);
  } catch (const ValueError& e) {
    // The message names the signal and the type name of the rejected value.
    EXPECT_STREQ(e.what(), "DataSignal QNSTAT.SysTemp: value must be a number, not str");
  }
}

// With labels, the value is taken as an integer and its label is shown if one exists; 2.7 gives 2
// and so "On". Otherwise the number is printed as a decimal that keeps one fractional digit for
// whole numbers, such as 3.0.
TEST(DataSignal, ValueAsTextUsesTheLabelOfTheIntegerValue) {
  const struct {
    double value;
    std::optional<ValueLabels> choices;
    const char* text;
  } cases[] = {
      {2.0, ValueLabels{{2, "On"}}, "On"},
      {3.0, ValueLabels{{2, "On"}}, "3.0"},
      {2.7, ValueLabels{{2, "On"}}, "On"},  // taken as an integer
      {2.0, std::nullopt, "2.0"},
      {24.012000000000002, std::nullopt, "24.012"},  // scaling noise does not show
      {-0.1, std::nullopt, "-0.1"},
      {1234567.125, std::nullopt, "1234567.125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the labels vary; the other optional fields stay empty.
    DataSignal s("X.Y", std::nullopt, std::nullopt, std::nullopt, c.choices);
    s.update_value(c.value, T0);
    EXPECT_EQ(s.value_as_text(), c.text);
  }
}

}  // namespace
}  // namespace corvel::device
