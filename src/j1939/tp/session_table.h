#pragma once
// The transport-protocol session table: reassembles multi-packet messages sent to this node (RTS/CTS
// and BAM), answers with CTS and EOM_ACK, aborts stalled transfers, and sends messages of 9 to 1785
// bytes itself (RTS/CTS or BAM). At most one session exists per (originator, responder) pair.
//
// Driven from two sides by its owner: every received TP.CM / TP.DT goes to handle_tp_cm /
// handle_tp_dt, and handle_sessions() runs every few milliseconds. The table never reads a clock:
// each call takes the owner's monotonic time `now` in seconds.
//
// Output: every PDU the table wants on the bus is returned by the call that made it, and also handed
// to the send function when one is installed: install one or send the returned PDUs, not both.
// Every ended session (finished, aborted or timed out, receiving or sending) goes once to the
// completion callback with its abort_code set (OK on success); check `role` before treating a
// session as a received message.
//
// Not thread-safe: the owner serialises all calls with its own lock. Both callbacks may call back
// into the table (a session is out of the table before its completion callback runs).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "j1939/tp/connection.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"

namespace corvel::j1939 {

class SessionTable {
 public:
  using CompletionCallback = std::function<void(const Connection&)>;
  using SendFunction = std::function<void(const PDU&)>;

  static constexpr int CHUNK_SIZE = 16;           // window of every CTS after the first
  static constexpr double RX_TIMEOUT = 0.2;       // receiving: from the RTS/BAM and each packet
  static constexpr double HOLD_TIMEOUT = 0.5;     // sending, told to hold (CTS for 0 packets)
  static constexpr double CTS_TIMEOUT = 1.25;     // sending, waiting for a CTS
  static constexpr double EOM_ACK_TIMEOUT = 1.25; // sending, waiting for the EOM_ACK

  void set_completion_callback(CompletionCallback callback) { m_on_complete = std::move(callback); }
  void set_send_function(SendFunction send) { m_send = std::move(send); }

  const Connection* find_tp_session(int originator, int responder) const;
  // Enters a session in state NEW (replacing any of the same pair) and returns it. `data`, when
  // given, is copied into the buffer (cut or zero-filled to len_bytes). ValueError for addresses,
  // PGN or sizes a TP.CM could not carry.
  const Connection& open_tp_session(int originator, int responder, uint32_t pgn, int len_bytes,
                                    int chunk_size, double now,
                                    std::optional<std::span<const uint8_t>> data = std::nullopt,
                                    ConnectionRole role = ConnectionRole::RECEIVER);
  // Sets abort_code, takes the session out of the table and hands it to the completion callback.
  // References to the session are invalid afterwards.
  void close_tp_session(const Connection& session, TP_CMAbortReason reason);

  std::optional<TP_CM> handle_tp_cm(const TP_CM& tp_cm, double now);
  std::optional<TP_CM> handle_tp_dt(const TP_DT& tp_dt, double now);
  // The periodic pass: timeouts, closing, one TP.DT per sending session. PDUs in sending order.
  std::vector<PDU> handle_sessions(double now);

  // Starts sending `data` (9-1785 bytes) from `originator`: a BAM when `responder` is 255, else an
  // RTS; returns that TP.CM. The packets follow from handle_sessions(). ValueError for bad values,
  // SessionBusyError when the pair already has a session.
  TP_CM send_tp_message(int originator, int responder, uint32_t pgn, std::span<const uint8_t> data,
                        double now);

  std::size_t size() const { return m_sessions.size(); }

 private:
  using Key = std::pair<int, int>;

  Connection* find(int originator, int responder);
  void close(Key key, uint64_t id, TP_CMAbortReason reason);
  std::optional<TP_CM> handle_rts(const TP_CM& cm, double now);
  std::optional<TP_CM> handle_bam(const TP_CM& cm, double now);
  std::optional<TP_CM> handle_cts(const TP_CM& cm, double now);
  std::optional<TP_CM> handle_abort(const TP_CM& cm);
  std::optional<TP_CM> handle_eom_ack(const TP_CM& cm);
  std::optional<TP_CM> sent(std::optional<TP_CM> pdu);

  std::map<Key, Connection> m_sessions;  // ordered, so the periodic pass is deterministic
  uint64_t m_next_id = 1;
  CompletionCallback m_on_complete;
  SendFunction m_send;
};

}  // namespace corvel::j1939
