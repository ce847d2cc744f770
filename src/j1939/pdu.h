#pragma once
// One SAE J1939 protocol data unit: a single 29-bit CAN frame or a message reassembled by (or meant
// for) the transport protocol. PDUs are values: built once from named fields, validated in the
// constructor (ValueError with the fixed texts), never changed afterwards.
//
// After construction pf, ps and pgn are always known. A PDU built from a PGN keeps that number as
// given (so a PDU1 PGN carries the destination in its low byte); a PDU built from pf/ps, or decoded
// from a frame, has the canonical PGN without the destination address.
#include <cstdint>
#include <optional>
#include <span>

#include "canio/message.h"
#include "j1939/payload.h"
#include "j1939/protocol.h"

namespace corvel::j1939 {

class PDU {
 public:
  // Keyword fields, in the record's order, for designated initialisers:
  //   PDU({.data = bytes, .sa = 39, .pgn = 0xEA00});
  struct Fields {
    std::span<const uint8_t> data;
    int sa = J1939_ADDR_NULL;
    bool edp = false;
    bool dp = false;
    std::optional<uint32_t> pgn;
    std::optional<int> pf;
    std::optional<int> ps;
    Priority priority = Priority::LOWER;
    bool is_rx = true;
    bool is_tp = false;
    std::optional<Timestamp> timestamp;  // now when absent
  };

  explicit PDU(const Fields& fields);

  // A copy of every field but the PGN, which is recomputed from pf/ps.
  static PDU from_pdu(const PDU& pdu);
  // Throws ValueError "Invalid J1939 frame" for an 11-bit identifier.
  static PDU from_can_frame(const canio::Message& frame);
  // Throws ValueError "TP messages cannot be converted to CAN frames" for a transport message.
  canio::Message to_can_frame() const;

  std::span<const uint8_t> data() const { return m_data.view(); }
  const Payload& payload() const { return m_data; }
  int sa() const { return m_sa; }
  int edp() const { return m_edp; }
  int dp() const { return m_dp; }
  uint32_t pgn() const { return m_pgn; }
  int pf() const { return m_pf; }
  int ps() const { return m_ps; }
  Priority priority() const { return m_priority; }
  bool is_rx() const { return m_is_rx; }
  bool is_tp() const { return m_is_tp; }
  Timestamp timestamp() const { return m_timestamp; }
  // PDU1 (pf < 240): ps is a destination address. PDU2: ps is a group extension.
  bool is_pdu1() const { return m_pf < 240; }
  uint32_t can_id() const;

 private:
  struct FrameTag {};
  PDU(FrameTag, const canio::Message& frame);

  Payload m_data;
  Timestamp m_timestamp;
  uint32_t m_pgn = 0;
  uint8_t m_sa = J1939_ADDR_NULL;
  uint8_t m_pf = 0;
  uint8_t m_ps = 0;
  Priority m_priority = Priority::LOWER;
  bool m_edp = false;
  bool m_dp = false;
  bool m_is_rx = true;
  bool m_is_tp = false;
};

// The PGN of a PDU with these fields: the destination address of PDU1 formats is not part of it.
constexpr uint32_t compute_pgn(bool edp, bool dp, int pf, int ps) {
  return (edp ? 131072u : 0u) + (dp ? 65536u : 0u) + static_cast<uint32_t>(pf) * 256u +
         (pf >= 240 ? static_cast<uint32_t>(ps) : 0u);
}

// Seconds since the epoch <-> Timestamp, as CAN frames carry their time.
Timestamp timestamp_from_seconds(double seconds);
double timestamp_to_seconds(Timestamp t);

}  // namespace corvel::j1939
