#pragma once
// DataSignal: one named live value of a device — a decoded CAN signal, for example — with its
// unit, comment, time-out and value labels. Device services keep one per value and update it in
// place; panels and the `device signals` command read it.
//
// Times are seconds since the epoch, given by the caller (a device stamps updates with its own
// clock, so tests can run time by hand). A value is valid when it has no time-out, or when it was
// updated no more than `timeout` seconds ago; one with a time-out that was never updated is not.
//
// Not synchronised: the owner says which thread writes it (the H-bridge device: the signal thread).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/value.h"

namespace corvel::device {

// Value labels of an enumerated signal: integer value to text.
using ValueLabels = std::map<int64_t, std::string>;

class DataSignal {
 public:
  explicit DataSignal(std::string name, std::optional<std::string> unit = std::nullopt,
                      std::optional<std::string> comment = std::nullopt,
                      std::optional<double> timeout = std::nullopt,
                      std::optional<ValueLabels> choices = std::nullopt);

  const std::string& name() const { return m_name; }
  const std::optional<std::string>& unit() const { return m_unit; }
  const std::optional<std::string>& comment() const { return m_comment; }
  const std::optional<double>& timeout() const { return m_timeout; }
  const std::optional<ValueLabels>& choices() const { return m_choices; }
  double value() const { return m_value; }
  double last_update_time() const { return m_last_update_time; }

  bool is_valid(double now) const;

  // Stores a new value stamped `now`. The value must be a whole or real number: anything else
  // throws ValueError "DataSignal <name>: value must be a number, not <kind>" and keeps the old
  // one.
  void update_value(const Value& value, double now);
  void update_value(double value, double now);

  // The value's label when `choices` has one for it (taken as an integer), otherwise the number
  // as the kernel writes reals ("3.0", "24.012"), rounded to 10 significant digits so that the
  // floating-point noise of a scaled raw value does not show.
  std::string value_as_text() const;

 private:
  std::string m_name;
  std::optional<std::string> m_unit;
  std::optional<std::string> m_comment;
  double m_last_update_time = 0.0;
  std::optional<double> m_timeout;
  double m_value = 0.0;
  std::optional<ValueLabels> m_choices;
};

// Formats a number as value_as_text does when there is no label.
std::string format_signal_number(double value);

}  // namespace corvel::device
