#pragma once
// Value conversions shared by the choice property panel's controls: a control's text or a signal's
// value read as the descriptor's value kind, the text a value is shown as, whether a condition's
// value counts as true, the nearest entry of a numeric list, and the cells of a chart row (a list
// of (key, value) pairs). Toolkit-free, so they are tested without a display.
#include <optional>
#include <string>
#include <vector>

#include "engine/value.h"

namespace corvel::gui {

// `text` read as `kind` (numbers as the integer and floating-point validators accept them, words
// true/false/yes/no/1/0 for booleans); nothing when it does not convert.
std::optional<Value> convert_choice_text(const std::string& text, Value::Kind kind);
// `value` as `kind`: unchanged when already of that kind, whole numbers widen to reals, anything
// else through its text; nothing when that fails.
std::optional<Value> convert_choice_value(const Value& value, Value::Kind kind);
// The text a control shows for a value: texts unquoted, none empty.
std::string choice_text(const Value& value);
// True, a number other than 0, a non-empty text or list.
bool choice_truthy(const Value& value);
// Whether `value` passes a conditional: no bounds — it is true; one — it equals it; two — it lies
// within them (numbers compared as numbers).
bool choice_condition_holds(const Value& value, const std::vector<Value>& bounds);
// The position of the entry of `choices` (texts of numbers) nearest to `value`: the smallest
// absolute difference, the earliest on ties; nothing when no entry is a number.
std::optional<size_t> nearest_choice(const std::vector<std::string>& choices, double value);

// A chart row's cell under `key` (none when missing), and a copy of the row with it replaced.
Value chart_cell(const Value& row, const std::string& key);
Value with_chart_cell(const Value& row, const std::string& key, Value cell);

}  // namespace corvel::gui
