#pragma once
// Errors and fixed texts of the CAN bus service. The console shows a command's failure with the
// error's text, so the texts here are what users read; tests assert them.
#include <stdexcept>
#include <string>

namespace corvel::can {

class CanBusError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace texts {
inline constexpr const char* trace_in_progress = "Trace already in progress";
inline constexpr const char* no_bus = "No CAN bus";
inline constexpr const char* unnamed_channel = "Unnamed";
inline std::string unsupported_driver(const std::string& interface) {
  return "[red][bold]ERROR[/bold]: CAN driver '" + interface +
         "' not supported on this platform. Using 'virtual' instead.";
}
inline std::string could_not_connect(const std::string& interface, const std::string& channel) {
  return "Could not connect to " + interface + " " + channel;
}
}  // namespace texts

}  // namespace corvel::can
