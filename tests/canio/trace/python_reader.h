#pragma once
// Test helper: reads a trace file back with python-can's LogReader, run as a separate process by
// Debian's /usr/bin/python3 (read_trace.py beside this file), and returns the frames it reports.
// Fails the calling test with python's own message when the reader cannot run or read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel::canio::testing {

struct ReadFrame {
  double timestamp = 0;
  std::string timestamp_text;           // python's repr() of the time
  uint32_t arbitration_id = 0;
  bool is_extended_id = false;
  bool is_remote_frame = false;
  bool is_error_frame = false;
  bool is_rx = true;
  int dlc = 0;
  std::string data_hex;                 // lower case, no separators
  std::optional<std::string> channel;   // as text; numbers printed in decimal; nullopt for None
};

inline constexpr const char* debian_python = "/usr/bin/python3";

// Runs the reader; on failure records a GoogleTest failure and returns what was read so far.
// `asc_absolute`: read an .asc file with absolute times, from its header's start date.
std::vector<ReadFrame> read_with_python_can(const std::string& path, bool asc_absolute = false);

}  // namespace corvel::canio::testing
