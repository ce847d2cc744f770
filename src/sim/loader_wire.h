#pragma once
// How loader frames travel on CAN, seen from a device: the 29-bit identifiers and the cutting of
// one stuffed frame into CAN data fields.
//
// Identifiers are laid out as J1939 identifiers with PDU format 0xD6: priority 6, PDU specific =
// destination address, source address = sender. A request from tool 39 to device 17 travels as
// 0x18D61127, the answer as 0x18D62711. A device takes a frame as addressed to it whatever its
// priority, reserved and data-page bits say.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvel::sim {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t loader_pdu_format = 0xD6;

uint32_t loader_frame_id(uint8_t destination, uint8_t source);
// Whether the identifier is a loader frame for `address`; its sender is then (id & 0xFF).
bool is_loader_frame_to(uint32_t id, uint8_t address);

// A stuffed frame like ravuzo::encode gives, but carrying a CRC that does not match its content.
Bytes encode_with_bad_crc(uint8_t command, std::span<const uint8_t> payload);

// Offsets just past each stuffed data byte 0x04 (DLE EOT) of a stuffed frame.
std::vector<std::size_t> escaped_eot_ends(std::span<const uint8_t> stuffed);

// Cuts a stuffed frame into CAN data fields of at most 8 bytes, in order. A field also ends at
// each offset of `cuts` (ascending; offsets outside 1..size-1 are ignored), so a field can be made
// to end at any chosen byte.
std::vector<std::span<const uint8_t>> split_data_fields(std::span<const uint8_t> stuffed,
                                                        std::span<const std::size_t> cuts = {});

}  // namespace corvel::sim
