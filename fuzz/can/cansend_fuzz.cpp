// Reads arbitrary text as a `can send` frame: the outcome must be a frame or a FrameTextError. A
// frame that was read must come back unchanged from the frame field of its candump log line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "can/frame_text.h"

using namespace corvel::can;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  corvel::canio::Message frame;
  try {
    frame = parse_cansend(text);
  } catch (const FrameTextError&) {
    return 0;
  }
  if (frame.dlc > 8) std::abort();
  frame.timestamp = 1700000000.5;
  const std::string line = candump_line(frame, "can0");
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  const auto third = line.find(' ', second + 1);
  if (first == std::string::npos || second == std::string::npos || third == std::string::npos)
    std::abort();
  const auto back = parse_cansend(std::string_view(line).substr(second + 1, third - second - 1));
  if (!back.same_frame(frame) || back.is_extended_id != frame.is_extended_id) std::abort();
  return 0;
}
