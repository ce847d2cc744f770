#pragma once
// Frames for the writer benchmarks: extended 8-byte frames with changing identifiers and data,
// 100 µs apart, the traffic of a busy J1939 bus. The same shape as python_can_writer_rate.py.
#include <vector>

#include "canio/message.h"

namespace corvel::canio::bench {

inline std::vector<Message> bench_frames(std::size_t count) {
  std::vector<Message> frames(count);
  for (std::size_t i = 0; i < count; ++i) {
    Message& m = frames[i];
    m.timestamp = 1700000000.0 + static_cast<double>(i) * 1e-4;
    m.arbitration_id = 0x18FEF100u | (i & 0xFF);
    m.is_extended_id = true;
    m.dlc = 8;
    for (std::size_t k = 0; k < 8; ++k) m.data[k] = static_cast<uint8_t>(i + k);
    m.channel = "can0";
  }
  return frames;
}

}  // namespace corvel::canio::bench
