#include "j1939/pdu.h"

#include "j1939/errors.h"

namespace corvel::j1939 {

namespace {

constexpr uint32_t eff_mask = 0x1FFFFFFF;

}  // namespace

Timestamp timestamp_from_seconds(double seconds) {
  return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::duration<double>(seconds)));
}

double timestamp_to_seconds(Timestamp t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

PDU::PDU(const Fields& f) {
  int pf = 0;
  int ps = 0;
  if (f.pgn) {
    // A PGN overrides edp/dp/pf/ps; for PDU1 its low byte becomes the destination.
    m_edp = (*f.pgn >> 17) & 1;
    m_dp = (*f.pgn >> 16) & 1;
    pf = (*f.pgn >> 8) & 0xFF;
    ps = *f.pgn & 0xFF;
  } else {
    if (!f.pf || !f.ps) throw ValueError("Must specify PF+PS or PGN");
    // Wider values would spill into the neighbouring identifier fields.
    if (*f.pf < 0 || *f.pf > 255) throw ValueError("PF must be 0-255");
    if (*f.ps < 0 || *f.ps > 255) throw ValueError("PS must be 0-255");
    m_edp = f.edp;
    m_dp = f.dp;
    pf = *f.pf;
    ps = *f.ps;
  }
  m_pgn = f.pgn ? *f.pgn : compute_pgn(m_edp, m_dp, pf, ps);
  if (!f.is_tp && f.data.size() > 8) throw ValueError("Data must be less than 8 bytes");
  if (f.is_tp && f.data.size() > static_cast<std::size_t>(J1939_TP_MAX_BYTES))
    throw ValueError("Data must be less than 1785 bytes");
  if (f.sa < 0 || f.sa > 255) throw ValueError("SA must be 0-255");
  if (static_cast<unsigned>(f.priority) > 7) throw ValueError("Priority must be 0-7");
  m_pf = static_cast<uint8_t>(pf);
  m_ps = static_cast<uint8_t>(ps);
  m_sa = static_cast<uint8_t>(f.sa);
  m_priority = f.priority;
  m_is_rx = f.is_rx;
  m_is_tp = f.is_tp;
  m_timestamp = f.timestamp ? *f.timestamp : std::chrono::system_clock::now();
  m_data = Payload(f.data);
}

// The receive path: every field comes from a 29-bit identifier, so nothing can be out of range
// and the checks of the field constructor are skipped.
PDU::PDU(FrameTag, const canio::Message& frame) {
  const uint32_t id = frame.arbitration_id & eff_mask;
  m_priority = static_cast<Priority>((id >> 26) & 7);
  m_edp = (id >> 25) & 1;
  m_dp = (id >> 24) & 1;
  m_pf = static_cast<uint8_t>(id >> 16);
  m_ps = static_cast<uint8_t>(id >> 8);
  m_sa = static_cast<uint8_t>(id);
  m_pgn = compute_pgn(m_edp, m_dp, m_pf, m_ps);
  m_is_rx = frame.is_rx;
  m_is_tp = false;
  // A frame without a time (0.0) is stamped on arrival.
  m_timestamp = frame.timestamp != 0.0 ? timestamp_from_seconds(frame.timestamp)
                                       : std::chrono::system_clock::now();
  m_data = Payload(frame.payload());
}

PDU PDU::from_pdu(const PDU& pdu) {
  return PDU(Fields{.data = pdu.data(),
                    .sa = pdu.sa(),
                    .edp = pdu.m_edp,
                    .dp = pdu.m_dp,
                    .pf = pdu.pf(),
                    .ps = pdu.ps(),
                    .priority = pdu.priority(),
                    .is_rx = pdu.is_rx(),
                    .is_tp = pdu.is_tp(),
                    .timestamp = pdu.timestamp()});
}

PDU PDU::from_can_frame(const canio::Message& frame) {
  if (!frame.is_extended_id) throw ValueError("Invalid J1939 frame");
  return PDU(FrameTag{}, frame);
}

uint32_t PDU::can_id() const {
  return (static_cast<uint32_t>(m_priority) << 26) | (uint32_t{m_edp} << 25) | (uint32_t{m_dp} << 24) |
         (uint32_t{m_pf} << 16) | (uint32_t{m_ps} << 8) | m_sa;
}

canio::Message PDU::to_can_frame() const {
  if (m_is_tp) throw ValueError("TP messages cannot be converted to CAN frames");
  canio::Message frame;
  frame.arbitration_id = can_id();
  frame.is_extended_id = true;
  frame.is_rx = m_is_rx;
  frame.timestamp = timestamp_to_seconds(m_timestamp);
  frame.set_payload(data());  // shorter data stays short: no filling up to 8 bytes
  return frame;
}

}  // namespace corvel::j1939
