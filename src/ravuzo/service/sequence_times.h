#pragma once
// The bounded waits of the loader's commands and of the programming sequence, in seconds. The
// defaults are what devices are made for; tests shorten the long ones so that failure paths run in
// moments.
namespace corvel::ravuzo {

struct SequenceTimes {
  double erase = 5.0;           // for the ERASE_FLASH answer of the sequence
  double chunk = 2.0;           // for each PROGRAM_FLASH answer
  double claim = 60.0;          // for the device's address claim after JUMP_TO_APP
  double version_delay = 2.0;   // between the claim and the software identification request
  double version = 10.0;        // for the software identification answer, then "got nothing"
};

// Time-outs of the console commands (kernel jobs).
inline constexpr double query_timeout = 1.0;
inline constexpr double erase_timeout = 3.0;
inline constexpr double scan_timeout = 1.0;

}  // namespace corvel::ravuzo
