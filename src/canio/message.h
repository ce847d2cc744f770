#pragma once
// One CAN frame as the adapter layer, the services and the trace writers see it. A plain value:
// copying it never allocates (the data sits inline, channel names up to 15 characters stay in the
// string's inline buffer).
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace corvel::canio {

struct Message {
  static constexpr std::size_t max_data = 8;

  double timestamp = 0.0;        // seconds since the epoch, microsecond precision or better
  uint32_t arbitration_id = 0;   // 29-bit when is_extended_id, else 11-bit
  bool is_extended_id = true;
  bool is_remote_frame = false;
  bool is_error_frame = false;
  bool is_rx = true;             // received (true) or transmitted by us (false)
  uint8_t dlc = 0;               // number of data bytes, 0..8
  std::array<uint8_t, max_data> data{};
  std::string channel;           // e.g. "can0", "vcan0"; empty when unknown

  std::span<const uint8_t> payload() const { return {data.data(), std::min<std::size_t>(dlc, max_data)}; }

  void set_payload(std::span<const uint8_t> bytes) {
    dlc = static_cast<uint8_t>(std::min(bytes.size(), max_data));
    data.fill(0);
    std::copy_n(bytes.begin(), dlc, data.begin());
  }

  // Identity of the frame on the wire; timestamp, direction and channel do not take part.
  bool same_frame(const Message& o) const {
    return arbitration_id == o.arbitration_id && is_extended_id == o.is_extended_id &&
           is_remote_frame == o.is_remote_frame && is_error_frame == o.is_error_frame &&
           dlc == o.dlc && std::equal(data.begin(), data.begin() + dlc, o.data.begin());
  }
};

}  // namespace corvel::canio
