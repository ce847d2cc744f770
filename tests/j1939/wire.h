#pragma once
// Test helpers: byte strings, and sending a PDU "over the wire" (to a CAN frame and back, marked
// as received) so tests feed the session table exactly what the receive path would.
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <vector>

#include "j1939/pdu.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"

namespace corvel::j1939::test {

inline std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// 0, 1, 2, ... wrapping at 256: every byte of a message tells where it belongs.
inline std::vector<uint8_t> counting(std::size_t n, uint8_t start = 0) {
  std::vector<uint8_t> out(n);
  std::iota(out.begin(), out.end(), start);
  return out;
}

inline PDU over_wire(const PDU& pdu) {
  auto frame = pdu.to_can_frame();
  frame.is_rx = true;
  return PDU::from_can_frame(frame);
}

inline TP_CM rx_cm(const PDU& pdu) { return TP_CM::from_pdu(over_wire(pdu)); }
inline TP_DT rx_dt(const PDU& pdu) { return TP_DT::from_pdu(over_wire(pdu)); }

}  // namespace corvel::j1939::test
