// cansend's frame syntax and candump's log lines, as named rows.
#include "can/frame_text.h"

#include <gtest/gtest.h>

namespace corvel::can {
namespace {

// Three hex digits make a standard identifier and eight an extended one whatever the value, so
// 00000001 is extended; hex may be lower case, bytes may be split by '.', and R makes a remote
// frame whose optional digit is its length.
TEST(ParseCansend, ReadsEveryFormCansendTakes) {
  struct Row {
    const char* text;
    uint32_t id;
    bool extended;
    bool remote;
    uint8_t dlc;
    std::vector<uint8_t> data;
  };
  const Row rows[] = {
      {"123#DEADBEEF", 0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"18FEF100#01.02.03", 0x18FEF100, true, false, 3, {1, 2, 3}},
      {"7ff#aabb", 0x7FF, false, false, 2, {0xAA, 0xBB}},
      {"00000001#", 1, true, false, 0, {}},
      {"123#0011223344556677",
       0x123,
       false,
       false,
       8,
       {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
      {"18EAFFF9#R", 0x18EAFFF9, true, true, 0, {}},
      {"123#R8", 0x123, false, true, 8, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto frame = parse_cansend(row.text);
    EXPECT_EQ(frame.arbitration_id, row.id);
    EXPECT_EQ(frame.is_extended_id, row.extended);
    EXPECT_EQ(frame.is_remote_frame, row.remote);
    EXPECT_EQ(frame.dlc, row.dlc);
    // Remote frames carry no data, so only data frames compare their payload.
    if (!row.remote)
      EXPECT_EQ(std::vector<uint8_t>(frame.payload().begin(), frame.payload().end()), row.data);
  }
}

// Each row is refused with the text of the rule it breaks: a missing '#', an empty identifier or
// four digits break the identifier rule; 800 is above 7FF; an odd digit count, nine bytes or a
// space break the data rule; R9 and R88 break the remote rule.
TEST(ParseCansend, NamesTheRuleABadFrameBreaks) {
  const std::string identifier =
      "Bad CAN frame: the identifier is 3 hex digits (standard) or 8 (extended), then '#' and the "
      "data, "
      "e.g. 123#DEADBEEF";
  const std::string data =
      "Bad CAN frame: the data is up to 8 bytes of two hex digits each, '.' between bytes allowed";
  const std::string remote = "Bad CAN frame: a remote frame is R, or R and its length 0 to 8";
  const std::pair<const char*, std::string> rows[] = {
      {"123DEADBEEF", identifier},
      {"", identifier},
      {"1234#00", identifier},
      {"12G#00", identifier},
      {"#00", identifier},
      {"800#00", "Bad CAN frame: a standard identifier is at most 7FF"},
      {"20000000#00", "Bad CAN frame: an extended identifier is at most 1FFFFFFF"},
      {"123#0", data},
      {"123#0G", data},
      {"123#001122334455667788", data},
      {"123#00 11", data},
      {"123#R9", remote},
      {"123#R88", remote},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    try {
      parse_cansend(text);
      // ADD_FAILURE records the failure and carries on, so the remaining rows still run, where
      // FAIL would return from the test.
      ADD_FAILURE() << "accepted";
    } catch (const FrameTextError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

// A log line is the timestamp in parentheses with six decimals, the channel, the frame and R or T;
// in these rows an empty channel takes the default vcan9, "virtual vcan0" keeps its last word and
// '(' becomes '_'.
TEST(CandumpLine, WritesTheLogLineOfEachKindOfFrame) {
  auto frame = [](const char* text, double stamp, bool rx, const char* channel) {
    auto m = parse_cansend(text);
    m.timestamp = stamp;
    m.is_rx = rx;
    m.channel = channel;
    return m;
  };
  const std::pair<canio::Message, const char*> rows[] = {
      {frame("18FEF100#0011223344556677", 1700000000.0, true, "can0"),
       "(1700000000.000000) can0 18FEF100#0011223344556677 R"},
      {frame("123#AABBCC", 1700000000.0015, false, ""), "(1700000000.001500) vcan9 123#AABBCC T"},
      {frame("18EAFFF9#R", 1700000000.25, true, "virtual vcan0"),
       "(1700000000.250000) vcan0 18EAFFF9#R R"},
      {frame("123#R3", 1700000000.999999, true, "a(b"), "(1700000000.999999) a_b 123#R3 R"},
      {frame("001#", 5.0, true, "can1"), "(5.000000) can1 001# R"},
  };
  for (const auto& [message, line] : rows) {
    SCOPED_TRACE(line);
    EXPECT_EQ(candump_line(message, "vcan9"), line);
  }
}

}  // namespace
}  // namespace corvel::can
