/*
 * Builds TP.DT frames from packet bytes and decodes received ones. build() checks the addresses,
 * then writes the sequence number into byte 0 and up to seven packet bytes after it, over a frame
 * pre-filled with 0xFF; a last packet of 3 bytes therefore ends in four 0xFF.
 */
#include "j1939/tp/tp_dt.h"

#include <algorithm>
#include <array>

#include "j1939/errors.h"

namespace corvel::j1939 {

namespace {

PDU build(const TP_DT::Fields& f) {
  if (f.originator < 0 || f.originator > 250)
    throw ValueError(range_message("originator", 0, 250, f.originator));
  if ((f.responder < 0 || f.responder > 250) && f.responder != J1939_ADDR_GLOBAL)
    throw ValueError(range_message("responder", 0, 250, f.responder));
  std::array<uint8_t, 8> d;
  d.fill(0xFF);
  d[0] = f.sequence;
  std::copy_n(f.bytes.begin(), std::min(f.bytes.size(), TP_DT::packet_size), d.begin() + 1);
  return PDU(PDU::Fields{.data = d,
                         .sa = static_cast<int>(f.originator),
                         .pf = J1939_PF_TP_DT,
                         .ps = static_cast<int>(f.responder),
                         .priority = f.options.priority,
                         .is_rx = f.options.is_rx,
                         .timestamp = f.options.timestamp});
}

}  // namespace

TP_DT::TP_DT(const Fields& fields) : PDU(build(fields)) {}

TP_DT TP_DT::from_pdu(const PDU& pdu) {
  if (pdu.pf() != J1939_PF_TP_DT)
    throw ValueError("Cannot convert PDU with PF=" + std::to_string(pdu.pf()) + " to TP_DT");
  const auto d = pdu.data();
  // An empty frame has no sequence byte. Any other length is accepted: build() pads a short one
  // and drops bytes past the eighth.
  if (d.empty()) throw ValueError("Incorrect length for TP_DT");
  return TP_DT(Fields{.originator = pdu.sa(),
                      .responder = pdu.ps(),
                      .sequence = d[0],
                      .bytes = d.subspan(1),
                      .options = {.priority = pdu.priority(), .is_rx = pdu.is_rx(), .timestamp = pdu.timestamp()}});
}

}  // namespace corvel::j1939
