/*
 * Holds one named value with its metadata, the time of its last update and the rules for validity
 * and display.
 */
#include "device/data_signal.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "engine/errors.h"

namespace corvel::device {

DataSignal::DataSignal(std::string name, std::optional<std::string> unit,
                       std::optional<std::string> comment, std::optional<double> timeout,
                       std::optional<ValueLabels> choices)
    : m_name(std::move(name)),
      m_unit(std::move(unit)),
      m_comment(std::move(comment)),
      m_timeout(timeout),
      m_choices(std::move(choices)) {}

bool DataSignal::is_valid(double now) const {
  if (!m_timeout) return true;
  // Example: a time-out of 2 and a last update at 100 give valid at 102 and stale at 102.1.
  if (m_last_update_time == 0.0) return false;  // never updated
  return now - m_last_update_time <= *m_timeout;
}

void DataSignal::update_value(const Value& value, double now) {
  if (!value.is_int() && !value.is_real())
    throw ValueError(
        fmt::format("DataSignal {}: value must be a number, not {}", m_name, value.kind_name()));
  // Whole numbers are stored as reals too.
  update_value(value.to_real(), now);
}

void DataSignal::update_value(double value, double now) {
  m_value = value;
  m_last_update_time = now;
}

std::string DataSignal::value_as_text() const {
  // The bound keeps the cast within int64; the cast truncates, so 2.7 looks up label 2.
  if (m_choices && std::isfinite(m_value) && std::fabs(m_value) < 9.2e18) {
    auto it = m_choices->find(static_cast<int64_t>(m_value));
    if (it != m_choices->end()) return it->second;
  }
  return format_signal_number(m_value);
}

std::string format_signal_number(double value) {
  if (!std::isfinite(value)) return format_real(value);
  // Rounds through a 10-significant-digit text and parses it back, so 24.012000000000001 is
  // formatted as 24.012.
  return format_real(std::strtod(fmt::format("{:.10g}", value).c_str(), nullptr));
}

}  // namespace corvel::device
