#pragma once
// Frames the trace tests write: a fixed table that covers extended and standard identifiers, both
// directions, every DLC from 0 to 8, remote and error frames and several channels, with
// timestamps whose microseconds all differ.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "canio/message.h"

namespace corvel::canio::testing {

inline Message make_frame(double t, uint32_t id, bool extended, std::initializer_list<uint8_t> data,
                          bool rx = true, std::string channel = "can0") {
  Message m;
  m.timestamp = t;
  m.arbitration_id = id;
  m.is_extended_id = extended;
  m.is_rx = rx;
  m.channel = std::move(channel);
  std::vector<uint8_t> bytes(data);
  m.set_payload(bytes);
  return m;
}

inline Message make_remote(double t, uint32_t id, bool extended, uint8_t dlc, bool rx = true,
                           std::string channel = "can0") {
  Message m = make_frame(t, id, extended, {}, rx, std::move(channel));
  m.is_remote_frame = true;
  m.dlc = dlc;
  return m;
}

// An error frame; SocketCAN puts the error class in the identifier and details in the data.
inline Message make_error(double t, std::string channel = "can0", uint32_t error_class = 0,
                          std::initializer_list<uint8_t> details = {}) {
  Message m = make_frame(t, error_class, true, details, true, std::move(channel));
  m.is_error_frame = true;
  return m;
}

// The contract table. The first frame starts the file 0.456789 s after a whole second.
inline std::vector<Message> contract_frames() {
  const double t0 = 1700000000.456789;
  std::vector<Message> frames = {
      make_frame(t0, 0x18FEF100, true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
      make_frame(t0 + 0.001501, 0x123, false, {0xAA, 0xBB, 0xCC}, false, "can1"),
      make_frame(t0 + 0.002003, 0x7FF, false, {}, true),
      make_frame(t0 + 0.010007, 0x1FFFFFFF, true, {0xFF}, false),
      make_frame(t0 + 0.020011, 0x000, false, {0x01, 0x02}, true, "vcan2"),
      make_frame(t0 + 0.030013, 0x0CF00400, true, {0x10, 0x20, 0x30, 0x40}, true),
      make_frame(t0 + 0.040017, 0x555, false, {1, 2, 3, 4, 5}, false, "can1"),
      make_frame(t0 + 0.050019, 0x00000001, true, {9, 8, 7, 6, 5, 4}, true),
      make_frame(t0 + 0.060023, 0x18DA00F1, true, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03}, false),
      make_remote(t0 + 0.250001, 0x18EAFFF9, true, 8),
      make_remote(t0 + 0.250002, 0x100, false, 0, false, "can1"),
      make_remote(t0 + 0.250003, 0x18EA00FE, true, 3),
      make_error(t0 + 1.000004),
      make_error(t0 + 1.000005, "can1", 0x00000004, {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x60, 0x00}),
      // A second past the previous one, so the writers' periodic sync runs in the middle.
      make_frame(t0 + 2.500029, 0x18FECA00, true, {0x04, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}),
      make_frame(t0 + 3600.000031, 0x7E8, false, {0x02, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13}, true),
  };
  return frames;
}

}  // namespace corvel::canio::testing
