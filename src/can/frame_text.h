#pragma once
// CAN frames as can-utils write them on a command line and in a log:
//
//   parse_cansend("123#DEADBEEF")        standard frame 0x123, 4 data bytes
//   parse_cansend("18FEF100#01.02.03")   extended frame (8 hex digits), '.' between bytes allowed
//   parse_cansend("123#")                no data;  "18EAFFF9#R" / "123#R8": remote frame (length)
//   candump_line(frame, "can0")          "(1700000000.000000) can0 18FEF100#0011223344556677 R"
//
// The identifier decides the kind: 3 hex digits make a standard (11-bit) identifier, 8 an
// extended (29-bit) one, as cansend reads them. Pure functions of their input; fuzzed.
#include <stdexcept>
#include <string>
#include <string_view>

#include "canio/message.h"

namespace corvel::can {

// A frame text that breaks a rule; the text says which ("Bad CAN frame: …").
class FrameTextError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws FrameTextError. The frame is extended or not by the identifier's length, not remote
// unless "R", and has no time stamp or channel.
canio::Message parse_cansend(std::string_view text);

// "(<epoch seconds>.<6 digits>) <interface> <id>#<data> <R|T>": 8 hex digits for an extended
// identifier, 3 for a standard one, upper-case data without separators, "#R<dlc>" for remote
// frames, R for received and T for transmitted. The interface is the frame's channel, or
// `fallback_channel` when it has none, with blanks and brackets replaced so the line keeps its
// fields.
std::string candump_line(const canio::Message& frame, std::string_view fallback_channel = "can0");

}  // namespace corvel::can
