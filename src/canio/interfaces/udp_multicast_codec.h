#pragma once
// The datagram of the `udp_multicast` interface: one frame per UDP datagram, a msgpack map with
// the same 11 string keys, in the same order and with the same encodings as the common Python CAN
// library's interface of that name, so both can share a group:
//   timestamp (float64), arbitration_id (int, smallest form), is_extended_id, is_remote_frame,
//   is_error_frame (bool), channel (str, or nil when empty), dlc (int), data (bin; empty for
//   remote frames), is_fd, bitrate_switch, error_state_indicator (bool, always false here).
// The decoder takes any key order, skips unknown keys of scalar types, accepts int/str/nil
// channels (ints become their decimal text), and rejects CAN FD frames and anything malformed with
// CanOperationError (EBADMSG) "Invalid udp_multicast datagram: <reason>".
#include <cstdint>
#include <span>
#include <string>

#include "canio/message.h"

namespace corvel::canio::udp_multicast {

std::string encode_datagram(const Message& frame);
Message decode_datagram(std::span<const uint8_t> datagram);

}  // namespace corvel::canio::udp_multicast
