#pragma once
// TP.DT, one data packet of the J1939 transport protocol, as a kind of PDU: PF 235, 8 data bytes,
// byte 0 the sequence number and bytes 1-7 the packet's share of the message (the last packet
// filled up with 0xFF). Source is the originator, destination the responder (255 for a broadcast).
//
// Built for sending from the packet bytes, or decoded from a received PDU with from_pdu(); both
// check the addresses (ValueError, same texts as TP.CM). The sequence number is taken as it comes:
// whether it fits a session is the session table's business.
#include <cstdint>
#include <span>

#include "j1939/pdu.h"
#include "j1939/tp/tp_cm.h"

namespace corvel::j1939 {

class TP_DT : public PDU {
 public:
  static constexpr std::size_t packet_size = 7;

  struct Fields {
    int64_t originator = 0;
    int64_t responder = 0;
    uint8_t sequence = 0;
    std::span<const uint8_t> bytes;  // up to 7; fewer are filled with 0xFF, more are cut
    TP_Options options;
  };

  explicit TP_DT(const Fields& fields);

  // Decodes a received TP.DT; a frame shorter than 8 bytes is filled up with 0xFF.
  static TP_DT from_pdu(const PDU& pdu);

  int sequence() const { return data()[0]; }
  std::span<const uint8_t, packet_size> packet() const { return data().subspan<1, packet_size>(); }
  int originator() const { return sa(); }
  int responder() const { return ps(); }
};

}  // namespace corvel::j1939
