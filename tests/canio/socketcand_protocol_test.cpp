// The socketcand record stream and frame records, without sockets.
#include <gtest/gtest.h>

#include <cmath>

#include "canio/interfaces/socketcand_bus.h"
#include "canio/interfaces/socketcand_protocol.h"
#include "canio/errors.h"
#include "fake_bus.h"

namespace corvel::canio::socketcand {
namespace {

// Drains every complete record buffered so far; next_record returns empty once none is complete.
std::vector<std::string> records_of(RecordParser& parser) {
  std::vector<std::string> out;
  while (auto r = parser.next_record()) out.push_back(*r);
  return out;
}

// Seconds to whole microseconds, rounded, so timestamps compare exactly: 5.5 becomes 5500000.
int64_t micros(double t) { return std::llround(t * 1e6); }

// The same stream is fed in chunks of 1, 3 and 7 bytes and then whole. Each run must yield the
// same records, without brackets or outer spaces. The newline and blanks between records do not
// count as discarded.
TEST(SocketcandRecords, StreamIsCutIntoRecordsWhateverTheReadBoundaries) {
  const std::string stream = "< hi >< ok >\n< frame 123 1700000000.000001 AABB >  < ok >";
  const std::vector<std::string> expected = {"hi", "ok", "frame 123 1700000000.000001 AABB", "ok"};
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    RecordParser parser;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      parser.feed(std::string_view(stream).substr(i, chunk));
      for (auto& r : records_of(parser)) got.push_back(r);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(parser.discarded(), 0u);
  }
}

TEST(SocketcandRecords, GarbageIsSkippedAndCounted) {
  RecordParser parser;
  // The unterminated "< broken " is dropped once a new '<' begins, so "hi" still parses.
  parser.feed("xy< ok >z< broken < hi >");
  EXPECT_EQ(records_of(parser), (std::vector<std::string>{"ok", "hi"}));
  EXPECT_EQ(parser.discarded(), 3u + 9u);  // "xy", "z" and "< broken "
}

// A record longer than max_record is abandoned. The bytes up to its '>' are discarded too, so
// "aaaa >" closes it and "< ok >" parses normally.
TEST(SocketcandRecords, OverlongRecordIsDroppedAndTheStreamRecovers) {
  RecordParser parser;
  parser.feed("< " + std::string(RecordParser::max_record + 10, 'a'));
  EXPECT_FALSE(parser.next_record());
  parser.feed("aaaa >< ok >");
  EXPECT_EQ(records_of(parser), std::vector<std::string>{"ok"});
  EXPECT_GT(parser.discarded(), RecordParser::max_record);
}

// The ID width chooses the format: eight digits mean extended even for a small value such as
// 00000001, and three digits mean standard. The data may be packed or space-separated, and the DLC
// is the count of bytes.
TEST(SocketcandFrames, FrameRecordsDecode) {
  auto ext = parse_frame("frame 18FEF100 1700000000.123456 0011223344556677", "vcan0");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->arbitration_id, 0x18FEF100u);
  EXPECT_TRUE(ext->is_extended_id);
  EXPECT_EQ(ext->dlc, 8);
  EXPECT_EQ(ext->data[7], 0x77);
  EXPECT_EQ(micros(ext->timestamp), 1700000000123456);
  EXPECT_TRUE(ext->is_rx);
  EXPECT_EQ(ext->channel, "vcan0");

  auto std_frame = parse_frame("frame 7FF 1700000000.000001", "can1");
  ASSERT_TRUE(std_frame);
  EXPECT_FALSE(std_frame->is_extended_id);
  EXPECT_EQ(std_frame->dlc, 0);
  EXPECT_EQ(micros(std_frame->timestamp), 1700000000000001);

  auto spaced = parse_frame("frame 00000001 5.5 01 02 03", "x");  // bytes with blanks
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(spaced->is_extended_id);
  EXPECT_EQ(spaced->dlc, 3);
  EXPECT_EQ(micros(spaced->timestamp), 5500000);
}

TEST(SocketcandFrames, MalformedFrameRecordsAreRejected) {
  // Among these, 800 exceeds 11 bits, 20000000 exceeds 29 bits, ABC has an odd digit count, nine
  // bytes exceed eight, 123456789 has nine digits and the last has ten fractional digits.
  for (const char* record : {"frame", "frame 123", "frame 123 17", "frame XYZ 1.0", "frame 800 1.0",
                             "frame 20000000 1.0", "frame 123 1.0 ABC", "frame 123 1.0 0011223344556677AA",
                             "frame 123 1.0 GG", "frame 123 -1.0", "frame 123 1.x", "frame 123456789 1.0",
                             "ok", "frame 123 1.1234567890 00"}) {
    SCOPED_TRACE(record);
    EXPECT_FALSE(parse_frame(record, "vcan0"));
  }
}

// IDs are padded and uppercase, eight digits for extended and three for standard: 0x5 becomes 005
// and extended 0x1 becomes 00000001. The DLC then precedes the bytes.
TEST(SocketcandFrames, SendRecordsUseTheDaemonsIdWidths) {
  EXPECT_EQ(format_send(testing::make_frame(0x18FEF100, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})),
            "< send 18FEF100 8 00 11 22 33 44 55 66 77 >");
  EXPECT_EQ(format_send(testing::make_frame(0x5, {0xAB}, false)), "< send 005 1 AB >");
  EXPECT_EQ(format_send(testing::make_frame(0x1, {})), "< send 00000001 0 >");
  EXPECT_EQ(format_open("vcan0"), "< open vcan0 >");
}

TEST(SocketcandDaemonSide, FrameRecordsRoundTripThroughTheClientsDecoder) {
  struct Case { Message frame; const char* record; };
  auto at = [](Message m, double t) { m.timestamp = t; return m; };
  const Case cases[] = {
      {at(testing::make_frame(0x18FEF100, {0, 0x11, 0xAB, 0xFF}), 1700000000.123456),
       "< frame 18FEF100 1700000000.123456 0011ABFF >"},
      {at(testing::make_frame(0x5, {0x0F}, false), 1.0000004), "< frame 005 1.000000 0F >"},
      {at(testing::make_frame(0x7FF, {}, false), 2.9999996), "< frame 7FF 3.000000 >"},
      {at(testing::make_frame(0x1, {}), 0.0), "< frame 00000001 0.000000 >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string record = format_frame(c.frame);
    EXPECT_EQ(record, c.record);
    RecordParser parser;
    parser.feed(record);
    const auto content = parser.next_record();
    ASSERT_TRUE(content);
    const auto back = parse_frame(*content, "vcan0");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->same_frame(c.frame));
    EXPECT_NEAR(back->timestamp, c.frame.timestamp, 1e-6);
  }
  // '<' and '>' in the error text become spaces, so the text cannot close or open a record.
  EXPECT_EQ(format_error("bad <input>"), "< error bad  input  >");
}

TEST(SocketcandDaemonSide, SendRecordsDecodeWithTheClientsWidths) {
  for (const Message& frame :
       {testing::make_frame(0x18FEF100, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
        testing::make_frame(0x5, {0xAB}, false), testing::make_frame(0x1, {}),
        testing::make_frame(0x7FF, {1, 2}, false)}) {
    const std::string record = format_send(frame);
    SCOPED_TRACE(record);
    // substr(2, size - 4) removes the leading "< " and trailing " >", leaving the content that
    // parse_send expects.
    const auto back = parse_send(std::string_view(record).substr(2, record.size() - 4));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->same_frame(frame));
  }
  // Other clients write IDs and bytes without padding.
  const auto short_form = parse_send("send 12 2 a 0b");
  ASSERT_TRUE(short_form);
  EXPECT_TRUE(short_form->same_frame(testing::make_frame(0x12, {0x0A, 0x0B}, false)));
}

// A null reason marks a record that must be accepted. 0001FFFF passes because eight digits make it
// a 29-bit ID, while 800 with three digits is taken as 11-bit. "08" fails because the DLC is a
// single digit.
TEST(SocketcandDaemonSide, MalformedSendRecordsNameTheRule) {
  struct Case { const char* record; const char* why; };
  const Case cases[] = {
      {"send", "send needs an ID, a DLC and the data bytes"},
      {"send 123", "send needs an ID, a DLC and the data bytes"},
      {"send 123456789 0", "the ID must be 1 to 8 hex digits"},
      {"send 12G 0", "the ID must be 1 to 8 hex digits"},
      {"send -12 0", "the ID must be 1 to 8 hex digits"},
      {"send 20000000 0", "a 29-bit ID must not exceed 1FFFFFFF"},
      {"send 800 0", "an 11-bit ID must not exceed 7FF (29-bit IDs take 8 digits)"},
      {"send 0001FFFF 0", nullptr},
      {"send 123 9 1 2 3 4 5 6 7 8 9", "the DLC must be a digit from 0 to 8"},
      {"send 123 08", "the DLC must be a digit from 0 to 8"},
      {"send 123 x", "the DLC must be a digit from 0 to 8"},
      {"send 123 2 AA", "fewer data bytes than the DLC says"},
      {"send 123 1 AA BB", "more data bytes than the DLC says"},
      {"send 123 1 ABC", "each data byte must be 1 or 2 hex digits"},
      {"send 123 1 +A", "each data byte must be 1 or 2 hex digits"},
      {"frame 123 1.0 AA", "not a send record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    std::string why;
    const auto frame = parse_send(c.record, &why);
    if (!c.why) {
      EXPECT_TRUE(frame);
      continue;
    }
    EXPECT_FALSE(frame);
    EXPECT_EQ(why, c.why);
  }
}

// An empty host or empty text takes the default host, and a missing port takes the default port.
// Port 0 is accepted here, unlike in channel texts. IPv6 hosts go in brackets.
TEST(SocketcandDaemonSide, ListenAddressesParseWithDefaults) {
  const HostPort defaults{"127.0.0.1", 29536};
  struct Case { const char* text; const char* host; uint16_t port; };
  const Case good[] = {{"0.0.0.0:1234", "0.0.0.0", 1234}, {":0", "127.0.0.1", 0},
                       {"[::1]:5", "::1", 5}, {"localhost", "localhost", 29536}, {"", "127.0.0.1", 29536}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_host_port(c.text, defaults);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
  for (const char* bad : {"host:", "host:65536", "host:x", "[::1", "[::1]x", "[]:1", "a b:1", "h:1:2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_host_port(bad, defaults));
  }
}

// A channel without a host defaults to localhost and port 29536, and port 0 is refused. Every
// rejection gives one message that quotes the text. "vcan0 > < send 1 0@host" is refused for its
// bus name, since a host without a port is otherwise allowed.
TEST(SocketcandChannel, ChannelTextsParse) {
  struct Case { const char* text; const char* bus; const char* host; uint16_t port; };
  const Case good[] = {
      {"vcan0@127.0.0.1:29536", "vcan0", "127.0.0.1", 29536},
      {"can1@10.0.0.5", "can1", "10.0.0.5", 29536},
      {"can0", "can0", "localhost", 29536},
      {"can0@:1234", "can0", "localhost", 1234},
      {"can0@[::1]:4000", "can0", "::1", 4000},
      {"can0@[::1]", "can0", "::1", 29536},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_socketcand_channel(c.text);
    EXPECT_EQ(parsed.bus, c.bus);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
  }
  for (const char* bad : {"", "@host", "vcan0 > < send 1 0@host", "can0@host:0", "can0@host:65536",
                          "can0@host:x", "can0@host:", "can0@[::1", "can0@[::1]x", "can0@a b"}) {
    SCOPED_TRACE(bad);
    try {
      parse_socketcand_channel(bad);
      ADD_FAILURE() << "accepted";
    } catch (const CanInitializationError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid socketcand channel '" + std::string(bad) +
                                           "': expected <bus>@<host>:<port>");
    }
  }
}

}  // namespace
}  // namespace corvel::canio::socketcand
