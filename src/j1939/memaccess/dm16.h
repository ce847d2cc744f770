#pragma once
// The data of DM16 (binary data transfer, PF 215) as memory access uses it, both ways.
//
// A device's data (answering a read): a count byte (the number of data bytes that follow, 255 when
// more than 254) and the data; up to 7 bytes fit one frame, filled up with 0xFF, longer data goes
// as a multi-packet message. The tool's writes: an integer is one frame 04, the value as 4 bytes
// least significant first, FF FF FF; text of up to 8 bytes is one frame of just those bytes; longer
// text is a multi-packet message in the device's form (count byte, then the data).
//
// Pure functions; ValueError with a fixed text for what cannot be carried.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvel::j1939 {

// Whether a DM16 came as one CAN frame or as a message reassembled by the transport protocol.
enum class DM16Framing { SINGLE_FRAME, MULTI_PACKET };

// Most data one DM16 carries: a transport message of 1785 bytes less its count byte.
inline constexpr std::size_t DM16_MAX_DATA = 1784;

// The framing a payload of this size needs.
inline DM16Framing dm16_framing(std::size_t payload_size) {
  return payload_size > 8 ? DM16Framing::MULTI_PACKET : DM16Framing::SINGLE_FRAME;
}

// 04, `value` least significant byte first, FF FF FF.
std::array<uint8_t, 8> dm16_integer_payload(uint32_t value);

// A text write: up to 8 bytes as they are, longer with the count byte in front. Throws ValueError
// "DM16 data must be at most 1784 bytes" for longer text.
std::vector<uint8_t> dm16_text_payload(std::span<const uint8_t> text);

// A device's data: count byte and data, one frame filled with 0xFF up to 7 data bytes. Throws
// ValueError "DM16 data must be at most 1784 bytes".
std::vector<uint8_t> dm16_data_payload(std::span<const uint8_t> data);

// The data a tool takes from a received DM16: bytes 1 to byte 0 (inclusive, as far as the frame
// goes) of a single frame, nothing when byte 0 is 255 or the frame is empty; every byte after the
// first of a multi-packet message.
std::optional<std::vector<uint8_t>> dm16_received_data(std::span<const uint8_t> payload,
                                                       DM16Framing framing);

// The value a device takes from a tool's write. Multi-packet: every byte after the count byte. A
// single frame in the count form (8 bytes, byte 0 at most 7, 0xFF after the data) carries byte 0
// data bytes, so an integer write gives its 4 bytes; any other single frame is text as it is.
// (An 8-byte text shaped exactly like the count form cannot be told apart from it.)
std::vector<uint8_t> dm16_written_value(std::span<const uint8_t> payload, DM16Framing framing);

}  // namespace corvel::j1939
