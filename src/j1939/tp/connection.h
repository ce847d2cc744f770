#pragma once
// One transport-protocol session of the session table: what it carries, where it stands, and when
// it last heard from the other side. The table owns its Connections; callers see them read-only.
#include <cstdint>
#include <vector>

#include "j1939/protocol.h"
#include "j1939/tp/tp_cm.h"

namespace corvel::j1939 {

enum class ConnectionState : uint8_t {
  CLOSED = 0,
  NEW = 1,
  PENDING_CTS = 1,  // same number as NEW; the role tells a sender waiting for a CTS from a new receiver
  HOLDING = 2,
  TX_DATA = 3,
  RX_DATA = 4,
  PENDING_EOM_ACK = 5,
  ABORTED = 6,
};

// Which end of the session this node is.
enum class ConnectionRole : uint8_t {
  RECEIVER,  // reassembling a message from `originator` (RTS/CTS or BAM)
  SENDER,    // this node is `originator` and sends the message in `data`
};

struct Connection {
  int64_t pgn = -1;  // PGN of the transported message
  ConnectionState state = ConnectionState::CLOSED;
  TP_CMAbortReason abort_code = TP_CMAbortReason::NOT_AVAILABLE;  // set when the session is closed
  double last_response_time = 0.0;  // caller's clock, seconds: last packet received, or opening
  int originator = 0;               // sender of the message
  int responder = 0;                // receiver; 255 for a broadcast
  int len_bytes = 0;                // announced total size
  int len_packets = 0;              // (len_bytes - 1) / 7 + 1
  int sequence = 0;                 // receiving: last packet received; sending: next packet to send
  int cts = 0;                      // packets still expected (or allowed) in the current window
  std::vector<uint8_t> data;        // exactly len_bytes long
  ConnectionRole role = ConnectionRole::RECEIVER;
  uint64_t id = 0;  // unique within its table, so a pass never closes a session opened meanwhile

  bool is_broadcast() const { return responder == J1939_ADDR_GLOBAL; }
};

}  // namespace corvel::j1939
