// The udp_multicast datagram codec against datagrams made by the Python CAN library's own packer
// (data/udp_multicast/make_golden.py wrote them; cases.txt describes each frame).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "canio/errors.h"
#include "canio/interfaces/udp_multicast_codec.h"

namespace corvel::canio::udp_multicast {
namespace {

using namespace std::string_literals;

// Golden files sit under this folder: cases.txt plus one <name>.bin datagram per case.
const std::string data_dir = std::string(CORVEL_TEST_DATA_DIR) + "/udp_multicast/";

// One golden case: the frame as cases.txt describes it, whether its channel was written as an
// integer, and the raw datagram bytes from <name>.bin.
struct Golden {
  std::string name;
  Message frame;
  bool channel_is_int = false;
  std::string bytes;
};

// Reads cases.txt one case per line in nine whitespace-separated columns: name, timestamp, decimal
// identifier, 0/1 extended, remote and error flags, dlc, data hex or "-", and channel. An
// unreadable cases.txt gives an empty vector.
std::vector<Golden> load_golden() {
  std::vector<Golden> cases;
  std::ifstream index(data_dir + "cases.txt");
  std::string line;
  while (std::getline(index, line)) {
    std::istringstream in(line);
    Golden g;
    std::string timestamp, data_hex, channel;
    int ext, remote, error, dlc;
    in >> g.name >> timestamp >> g.frame.arbitration_id >> ext >> remote >> error >> dlc >> data_hex >> channel;
    g.frame.timestamp = std::stod(timestamp);
    g.frame.is_extended_id = ext;
    g.frame.is_remote_frame = remote;
    g.frame.is_error_frame = error;
    g.frame.dlc = static_cast<uint8_t>(dlc);
    // Two hex digits per byte, so "0a1b" sets data[0] = 0x0a and data[1] = 0x1b; an odd last digit
    // is ignored.
    if (data_hex != "-")
      for (std::size_t i = 0; i < data_hex.size() / 2; ++i)
        g.frame.data[i] = static_cast<uint8_t>(std::stoi(data_hex.substr(2 * i, 2), nullptr, 16));
    // The channel column starts with a type letter that is dropped, so "i3" gives an
    // integer-marked channel "3"; "-" means no channel.
    g.channel_is_int = channel[0] == 'i';
    if (channel != "-") g.frame.channel = channel.substr(1);
    std::ifstream bin(data_dir + g.name + ".bin", std::ios::binary);
    // A missing .bin file leaves bytes empty, which the decode test rejects.
    g.bytes.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    cases.push_back(g);
  }
  return cases;
}

// Views the string's bytes as unsigned without copying; the span is only valid while the string
// lives.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(UdpMulticastCodec, DecodesEveryGoldenDatagram) {
  const auto cases = load_golden();
  // Fails unless cases.txt holds exactly eight cases.
  ASSERT_EQ(cases.size(), 8u);
  for (const auto& g : cases) {
    SCOPED_TRACE(g.name);
    ASSERT_FALSE(g.bytes.empty());
    const Message got = decode_datagram(bytes_of(g.bytes));
    EXPECT_TRUE(got.same_frame(g.frame));
    EXPECT_EQ(got.timestamp, g.frame.timestamp);
    EXPECT_EQ(got.channel, g.frame.channel);
    // Every decoded datagram comes out marked as received.
    EXPECT_TRUE(got.is_rx);
  }
}

// Compares whole datagrams as strings, so key order, integer widths and string forms must all
// match the packer's output.
TEST(UdpMulticastCodec, EncodesByteForByteLikeThePythonPacker) {
  for (const auto& g : load_golden()) {
    if (g.channel_is_int) continue;  // our channels are names; integer channels only come in
    SCOPED_TRACE(g.name);
    EXPECT_EQ(encode_datagram(g.frame), g.bytes);
  }
}

TEST(UdpMulticastCodec, MalformedDatagramsAreRejectedWithTheReason) {
  // The first golden case is the valid datagram that the cases below damage; it must contain a
  // false is_fd entry.
  const std::string good = load_golden().front().bytes;
  std::string trailing = good + "x";
  std::string fd = good;
  // Flips is_fd from false (0xc2) to true (0xc3). The 7 bytes are the fixstr header 0xa5 for a
  // 5-byte string, the five letters and the boolean.
  fd.replace(fd.find("\xa5is_fd\xc2"), 7, "\xa5is_fd\xc3");
  struct Case { const char* name; std::string bytes; const char* reason; };
  // Hand-built datagrams are msgpack maps: 0x81 is a one-entry map, and 0xae is a 14-byte string
  // key such as "arbitration_id". The s suffix keeps embedded zero bytes that a plain literal
  // would cut off. For example, "id out of range" sends a false is_extended_id and 0xcd 0x0800, a
  // uint16 of 2048, which is above 0x7FF. In "negative id", 0xff is the fixint -1. The huge cases
  // give array32 and map32 lengths far beyond the datagram.
  const Case cases[] = {
      {"empty", "", "truncated"},
      {"not a map", "\x93\x01\x02\x03", "not a map"},
      {"truncated", good.substr(0, good.size() - 3), "truncated"},
      {"trailing", trailing, "trailing bytes"},
      {"can fd", fd, "CAN FD frames are not supported"},
      {"no id", "\x81\xa3" "dlc" "\x00"s, "arbitration_id is missing"},
      {"id out of range", "\x82\xaeis_extended_id\xc2\xae" "arbitration_id\xcd\x08\x00"s, "arbitration_id out of range"},
      {"negative id", "\x81\xae" "arbitration_id\xff", "arbitration_id is not a non-negative integer"},
      {"nested array", "\x81\xa1x\x91\x01", "unsupported msgpack type array"},
      {"dlc mismatch", "\x83\xae" "arbitration_id\x01\xa3" "dlc\x02\xa4" "data\xc4\x01\x00"s, "dlc does not match the data"},
      {"nine bytes", "\x82\xae" "arbitration_id\x01\xa4" "data\xc4\x09"s + std::string(9, '\0'), "more than 8 data bytes"},
      {"bool as int", "\x82\xae" "arbitration_id\x01\xaeis_extended_id\x01", "is_extended_id is not a boolean"},
      {"huge bin", std::string("\x81\xa4" "data\xc6\xff\xff\xff\xff", 11), "truncated"},
      // Counts the unpacker would allocate for before reading a single element.
      {"huge array", "\x81\xa1x\xdd\xdd\xdd\xdd\xdd"s, "a length exceeds the datagram"},
      {"huge map", "\xdf\x7f\xff\xff\xff"s, "a length exceeds the datagram"},
      {"deep nesting", "\x81\xa1x"s + std::string(12, '\x91') + "\x01", "nested too deeply"},
  };
  // A decode that returns instead of throwing fails the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decode_datagram(bytes_of(c.bytes));
      ADD_FAILURE() << "accepted";
    } catch (const CanOperationError& e) {
      // Every rejection has the fixed prefix followed by the reason, and carries EBADMSG.
      EXPECT_EQ(std::string(e.what()), std::string("Invalid udp_multicast datagram: ") + c.reason);
      EXPECT_EQ(e.error_code(), EBADMSG);
    }
  }
}

// Covers the largest 29-bit identifier, a microsecond timestamp and a 40-byte channel, which needs
// msgpack's str8 form because fixstr holds at most 31 bytes.
TEST(UdpMulticastCodec, RoundTripKeepsEveryField) {
  Message frame;
  frame.timestamp = 1700000000.654321;
  frame.arbitration_id = 0x1FFFFFFF;
  frame.dlc = 5;
  frame.data = {1, 2, 3, 4, 5};
  frame.channel = std::string(40, 'c');  // str8 form
  const Message back = decode_datagram(bytes_of(encode_datagram(frame)));
  EXPECT_TRUE(back.same_frame(frame));
  // Exact equality: the timestamp double must survive encoding unchanged.
  EXPECT_EQ(back.timestamp, frame.timestamp);
  EXPECT_EQ(back.channel, frame.channel);
}

}  // namespace
}  // namespace corvel::canio::udp_multicast

namespace corvel::canio::udp_multicast {
namespace {

using namespace std::string_literals;

TEST(UdpMulticastCodec, MinimalMapDecodesWithDefaults) {
  // Only the identifier: no data, no dlc, no flags (found by fuzzing: absent data once meant a
  // copy from a null pointer).
  const std::string minimal = "\x81\xae" "arbitration_id\x05";
  const Message frame = decode_datagram(bytes_of(minimal));
  EXPECT_EQ(frame.arbitration_id, 5u);
  EXPECT_EQ(frame.dlc, 0);
  // An absent is_extended_id decodes as true.
  EXPECT_TRUE(frame.is_extended_id);
  EXPECT_TRUE(frame.channel.empty());
}

TEST(UdpMulticastCodec, RemoteFramesKeepNoData) {
  // Data sent along with a remote frame is dropped, so re-encoding gives what the bus carries.
  const std::string remote = "\x84\xae" "arbitration_id\x05\xaf" "is_remote_frame\xc3\xa3" "dlc\x02\xa4" "data\xc4\x02\x11\x22"s;
  const Message frame = decode_datagram(bytes_of(remote));
  EXPECT_TRUE(frame.is_remote_frame);
  EXPECT_EQ(frame.dlc, 2);
  // The dlc stays 2, while data[0] reads 0 rather than 0x11.
  EXPECT_EQ(frame.data[0], 0);
  EXPECT_TRUE(decode_datagram(bytes_of(encode_datagram(frame))).same_frame(frame));
}

}  // namespace
}  // namespace corvel::canio::udp_multicast
