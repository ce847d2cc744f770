/*
 * Keeps at most one transport session per (originator, responder) pair and drives J1939 RTS/CTS
 * and BAM transfers. Incoming TP.CM frames reach handle_tp_cm, which dispatches on the control
 * byte, and TP.DT frames reach handle_tp_dt. A periodic handle_sessions call, given the caller's
 * clock, sends queued data packets and times out silent sessions. Every PDU the table produces
 * passes through sent() or m_send before it is returned. Closing a session removes it from the
 * table first and then reports it to m_on_complete with its abort code. Each session's id lets a
 * delayed close skip a newer session opened for the same pair.
 */
#include "j1939/tp/session_table.h"

#include <algorithm>
#include <string>

#include "j1939/errors.h"

namespace corvel::j1939 {

namespace {

// Seven bytes per packet, rounded up: 9 bytes gives 8/7+1 = 2 packets, 14 gives 2, and 15 gives 3.
int packets_for(int len_bytes) { return (len_bytes - 1) / 7 + 1; }

// Both bounds are inclusive.
void check_range(const char* name, int64_t value, int64_t min, int64_t max) {
  if (value < min || value > max) throw ValueError(range_message(name, min, max, value));
}

// Every PDU this table builds goes out at the lowest priority and is marked as transmitted, not
// received.
TP_Options table_options() { return TP_Options{.priority = Priority::LOWEST, .is_rx = false}; }

}  // namespace

// Null when the pair has no session.
const Connection* SessionTable::find_tp_session(int originator, int responder) const {
  auto it = m_sessions.find({originator, responder});
  return it == m_sessions.end() ? nullptr : &it->second;
}

Connection* SessionTable::find(int originator, int responder) {
  auto it = m_sessions.find({originator, responder});
  return it == m_sessions.end() ? nullptr : &it->second;
}

// Opening replaces any session already held for the pair. The data is zero-padded or cut to
// exactly len_bytes. The chunk size becomes the first window in `cts`, and the sequence starts at
// packet 1.
const Connection& SessionTable::open_tp_session(int originator, int responder, uint32_t pgn, int len_bytes,
                                                int chunk_size, double now,
                                                std::optional<std::span<const uint8_t>> data,
                                                ConnectionRole role) {
  // Everything the session may later put into a CTS, EOM_ACK or abort must be sendable.
  check_range("pgn", pgn, 0, 16777215);
  check_range("originator", originator, 0, 250);
  // The broadcast address is outside 0-250 and is allowed only as a responder.
  if (responder != J1939_ADDR_GLOBAL) check_range("responder", responder, 0, 250);
  check_range("len_bytes", len_bytes, 9, J1939_TP_MAX_BYTES);
  check_range("chunk_size", chunk_size, 0, 255);
  Connection c;
  c.pgn = pgn;
  c.state = ConnectionState::NEW;
  c.last_response_time = now;
  c.originator = originator;
  c.responder = responder;
  c.len_bytes = len_bytes;
  c.len_packets = packets_for(len_bytes);
  c.sequence = 1;
  c.cts = chunk_size;
  c.data.assign(static_cast<std::size_t>(len_bytes), 0);
  if (data) std::copy_n(data->begin(), std::min(data->size(), c.data.size()), c.data.begin());
  c.role = role;
  // Each open takes a new id, so a pair that is reopened does not match an older pending close.
  c.id = m_next_id++;
  return m_sessions.insert_or_assign({originator, responder}, std::move(c)).first->second;
}

void SessionTable::close(Key key, uint64_t id, TP_CMAbortReason reason) {
  auto it = m_sessions.find(key);
  // A stale id means this pair has since been closed or reopened, so that session is left alone.
  if (it == m_sessions.end() || it->second.id != id) return;
  // Out of the table before the callback runs, so the callback may open a session for this pair.
  Connection c = std::move(it->second);
  m_sessions.erase(it);
  c.abort_code = reason;
  if (m_on_complete) m_on_complete(c);
}

void SessionTable::close_tp_session(const Connection& session, TP_CMAbortReason reason) {
  auto it = m_sessions.find({session.originator, session.responder});
  // Comparing addresses tells the table's own entry apart from a copy that has the same pair.
  if (it != m_sessions.end() && &it->second == &session) {
    close(it->first, session.id, reason);
    return;
  }
  // A copy held outside the table: report it all the same.
  Connection c = session;
  c.abort_code = reason;
  if (m_on_complete) m_on_complete(c);
}

std::optional<TP_CM> SessionTable::sent(std::optional<TP_CM> pdu) {
  if (pdu && m_send) m_send(*pdu);
  return pdu;
}

std::optional<TP_CM> SessionTable::handle_tp_cm(const TP_CM& cm, double now) {
  switch (cm.control()) {
    case TP_CMControlByte::RTS: return sent(handle_rts(cm, now));
    case TP_CMControlByte::BAM: return sent(handle_bam(cm, now));
    case TP_CMControlByte::CTS: return sent(handle_cts(cm, now));
    case TP_CMControlByte::ABORT: return sent(handle_abort(cm));
    case TP_CMControlByte::EOM_ACK: return sent(handle_eom_ack(cm));
  }
  // A control byte that matches none of the cases yields nothing, and nothing is sent.
  return std::nullopt;
}

std::optional<TP_CM> SessionTable::handle_rts(const TP_CM& cm, double now) {
  const int o = cm.originator();
  const int r = cm.responder();
  Connection* s = find(o, r);
  if (!s) {
    // The RTS's packet limit becomes the window. For example, an RTS for 20 bytes with a limit of
    // 255 gives 3 packets, and the CTS grants 255 packets starting at packet 1.
    open_tp_session(o, r, cm.packetized_pgn(), *cm.total_bytes(), *cm.max_packets(), now);
    s = find(o, r);
  }
  // An RTS for a pair this node is itself sending on gets no reply.
  if (s->role != ConnectionRole::RECEIVER) return std::nullopt;
  if (s->pgn != cm.packetized_pgn()) {
    // A second message while one is in progress: refuse it, keep the running one.
    return TP_CM::abort(o, r, static_cast<uint32_t>(s->pgn), TP_CMAbortReason::BUSY, TP_CMSide::RESPONDER,
                        table_options());
  }
  s->state = ConnectionState::RX_DATA;
  // A repeated RTS for the same PGN gets a CTS again, built from the current window and sequence.
  return TP_CM::cts(o, r, static_cast<uint32_t>(s->pgn), s->cts, s->sequence, table_options());
}

std::optional<TP_CM> SessionTable::handle_bam(const TP_CM& cm, double now) {
  if (cm.responder() != J1939_ADDR_GLOBAL) return std::nullopt;
  if (find(cm.originator(), J1939_ADDR_GLOBAL)) return std::nullopt;  // one broadcast per sender
  open_tp_session(cm.originator(), J1939_ADDR_GLOBAL, cm.packetized_pgn(), *cm.total_bytes(), 255, now);
  // A broadcast has no CTS exchange, so it starts receiving at once, with its window set to 255.
  find(cm.originator(), J1939_ADDR_GLOBAL)->state = ConnectionState::RX_DATA;
  return std::nullopt;
}

std::optional<TP_CM> SessionTable::handle_cts(const TP_CM& cm, double now) {
  Connection* s = find(cm.originator(), cm.responder());
  if (!s || s->role != ConnectionRole::SENDER || s->pgn != cm.packetized_pgn()) return std::nullopt;
  // TX_DATA means the packets already granted are still being sent by handle_sessions.
  if (s->state == ConnectionState::TX_DATA) {
    // The receiver asked again before the granted packets went out: the transfer cannot go on.
    auto abort = TP_CM::abort(s->originator, s->responder, static_cast<uint32_t>(s->pgn),
                              TP_CMAbortReason::CTS_RX_DURING_TRANSFER, TP_CMSide::ORIGINATOR, table_options());
    close({s->originator, s->responder}, s->id, TP_CMAbortReason::CTS_RX_DURING_TRANSFER);
    return abort;
  }
  // A sender in any other state ignores the CTS.
  if (s->state != ConnectionState::PENDING_CTS && s->state != ConnectionState::HOLDING &&
      s->state != ConnectionState::PENDING_EOM_ACK)
    return std::nullopt;
  s->last_response_time = now;
  // A grant of zero packets holds the transfer; unless another CTS arrives, the session times out
  // after HOLD_TIMEOUT.
  if (*cm.num_tx_ok() == 0) {
    s->state = ConnectionState::HOLDING;
    return std::nullopt;
  }
  const int next = *cm.next_packet();
  if (next > s->len_packets) return std::nullopt;  // no such packet; the wait times out
  s->sequence = next;
  // The window is cut to the packets that remain: with 5 packets, next = 4 and a grant of 10, the
  // window is min(10, 2) = 2.
  s->cts = std::min(*cm.num_tx_ok(), s->len_packets - next + 1);
  s->state = ConnectionState::TX_DATA;
  return std::nullopt;
}

std::optional<TP_CM> SessionTable::handle_abort(const TP_CM& cm) {
  // The source aborts; it may be either end of the session.
  Connection* s = find(cm.originator(), cm.responder());
  // The second lookup covers an abort sent by the responder, whose frame names the pair in
  // reverse.
  if (!s) s = find(cm.responder(), cm.originator());
  if (!s || s->pgn != cm.packetized_pgn()) return std::nullopt;
  close({s->originator, s->responder}, s->id, cm.abort_reason());
  return std::nullopt;
}

std::optional<TP_CM> SessionTable::handle_eom_ack(const TP_CM& cm) {
  Connection* s = find(cm.originator(), cm.responder());
  // Only the sending end is finished by an EOM_ACK; a receiving session ends with its last packet.
  if (!s || s->role != ConnectionRole::SENDER || s->pgn != cm.packetized_pgn() ||
      s->len_bytes != cm.total_bytes() || s->len_packets != cm.total_packets())
    return std::nullopt;
  // Only an EOM_ACK whose PGN and totals match the session ends it, with the reason OK.
  close({s->originator, s->responder}, s->id, TP_CMAbortReason::OK);
  return std::nullopt;
}

std::optional<TP_CM> SessionTable::handle_tp_dt(const TP_DT& dt, double now) {
  Connection* s = find(dt.originator(), dt.responder());
  // Data for a pair with no receiving session is ignored.
  if (!s || s->role != ConnectionRole::RECEIVER) return std::nullopt;
  const int seq = dt.sequence();
  // A packet number with no place in the message is dropped, never written.
  if (seq < 1 || seq > s->len_packets) return std::nullopt;
  s->last_response_time = now;
  s->sequence = seq;
  // Each packet uses up one place in the current window.
  s->cts -= 1;
  const std::size_t offset = static_cast<std::size_t>(seq - 1) * TP_DT::packet_size;
  const auto packet = dt.packet();
  // The last packet may be short: for 20 bytes, packet 3 starts at offset 14 and copies min(7, 6)
  // = 6 bytes.
  std::copy_n(packet.begin(), std::min(TP_DT::packet_size, s->data.size() - offset), s->data.begin() + offset);
  if (seq == s->len_packets) {
    // The reply needs the totals after the session is gone.
    const int o = s->originator, r = s->responder, len_bytes = s->len_bytes, len_packets = s->len_packets;
    const auto pgn = static_cast<uint32_t>(s->pgn);
    close({o, r}, s->id, TP_CMAbortReason::OK);
    // A broadcast ends without an EOM_ACK.
    if (r == J1939_ADDR_GLOBAL) return std::nullopt;
    return sent(TP_CM::eom_ack(o, r, pgn, len_bytes, len_packets, table_options()));
  }
  // A broadcast has no one to ask for more.
  if (s->cts <= 0 && !s->is_broadcast()) {
    // An exhausted window is renewed with CHUNK_SIZE packets, asking for the packet after the one
    // just received.
    s->cts = CHUNK_SIZE;
    return sent(TP_CM::cts(s->originator, s->responder, static_cast<uint32_t>(s->pgn), CHUNK_SIZE, seq + 1,
                           table_options()));
  }
  return std::nullopt;
}

// Each call sends at most one data packet per sending session, so the rate of calls sets the
// transfer speed. Closings are only collected during the scan.
std::vector<PDU> SessionTable::handle_sessions(double now) {
  std::vector<PDU> out;
  struct Closing {
    Key key;
    uint64_t id;
    TP_CMAbortReason reason;
  };
  std::vector<Closing> closing;
  // Marks the session aborted and queues its close; a broadcast is dropped without an abort frame,
  // since no one answers it.
  auto time_out = [&](Connection& s, TP_CMSide side) {
    if (!s.is_broadcast())
      out.push_back(TP_CM::abort(s.originator, s.responder, static_cast<uint32_t>(s.pgn),
                                 TP_CMAbortReason::TIMEOUT, side, table_options()));
    s.state = ConnectionState::ABORTED;
    closing.push_back({{s.originator, s.responder}, s.id, TP_CMAbortReason::TIMEOUT});
  };
  for (auto& [key, s] : m_sessions) {
    const double elapsed = now - s.last_response_time;
    const bool sender = s.role == ConnectionRole::SENDER;
    switch (s.state) {
      // A session already marked closed or aborted is removed in this pass, with OK or UNKNOWN as
      // the reason.
      case ConnectionState::ABORTED:
        closing.push_back({key, s.id, TP_CMAbortReason::UNKNOWN});
        break;
      case ConnectionState::CLOSED:
        closing.push_back({key, s.id, TP_CMAbortReason::OK});
        break;
      case ConnectionState::NEW:  // also PENDING_CTS: only a sender waits for a CTS
        if (sender && elapsed > CTS_TIMEOUT) time_out(s, TP_CMSide::ORIGINATOR);
        break;
      case ConnectionState::HOLDING:
        if (elapsed > HOLD_TIMEOUT) time_out(s, TP_CMSide::ORIGINATOR);
        break;
      case ConnectionState::PENDING_EOM_ACK:
        if (elapsed > EOM_ACK_TIMEOUT) time_out(s, TP_CMSide::ORIGINATOR);
        break;
      case ConnectionState::RX_DATA:
        // Only here does the table time out as the receiving end, so the abort names the responder
        // side.
        if (elapsed > RX_TIMEOUT) time_out(s, TP_CMSide::RESPONDER);
        break;
      case ConnectionState::TX_DATA: {
        // For sequence 3 the offset is 14, and n covers what remains, at most 7 bytes.
        const std::size_t offset = static_cast<std::size_t>(s.sequence - 1) * TP_DT::packet_size;
        const std::size_t n = std::min(TP_DT::packet_size, s.data.size() - offset);
        out.push_back(TP_DT(TP_DT::Fields{.originator = s.originator,
                                          .responder = s.responder,
                                          .sequence = static_cast<uint8_t>(s.sequence),
                                          .bytes = std::span<const uint8_t>(s.data).subspan(offset, n),
                                          .options = table_options()}));
        // Sending counts as activity, so the wait timers that follow start from the last packet
        // sent.
        s.last_response_time = now;
        s.cts -= 1;
        // After the last packet, a broadcast becomes CLOSED and is removed with OK on the next
        // pass; any other session waits for an EOM_ACK.
        if (s.sequence == s.len_packets)
          s.state = s.is_broadcast() ? ConnectionState::CLOSED : ConnectionState::PENDING_EOM_ACK;
        else if (s.cts <= 0)
          s.state = ConnectionState::PENDING_CTS;
        // Advanced after the state check, so after the last packet it is one past len_packets.
        s.sequence += 1;
        break;
      }
    }
  }
  // Aborts leave before their sessions are reported closed; closing runs the callbacks, which may
  // change the table, so it waits until the scan is over.
  if (m_send)
    for (const auto& pdu : out) m_send(pdu);
  // Runs only after the aborts above have been sent.
  for (const auto& c : closing) close(c.key, c.id, c.reason);
  return out;
}

TP_CM SessionTable::send_tp_message(int originator, int responder, uint32_t pgn, std::span<const uint8_t> data,
                                    double now) {
  // The length is capped at 65535; a message shorter than 9 bytes is refused at the latest by the
  // range check in open_tp_session.
  const int len = static_cast<int>(std::min<std::size_t>(data.size(), 65535));
  const int packets = packets_for(std::max(len, 1));
  const bool broadcast = responder == J1939_ADDR_GLOBAL;
  // Building the announcement first checks addresses, PGN and size with the usual texts.
  TP_CM announce = broadcast ? TP_CM::bam(originator, pgn, len, packets, table_options())
                             : TP_CM::rts(originator, responder, pgn, len, packets, 255, table_options());
  // Any session for the pair counts as busy, whether this node is receiving or sending on it.
  if (find(originator, responder))
    throw SessionBusyError("Transport session " + std::to_string(originator) + " -> " + std::to_string(responder) +
                           " is busy");
  // A directed send starts with an empty window and waits for a CTS. A broadcast gets 255 and
  // enters TX_DATA at once, so the next handle_sessions pass sends its first packet.
  open_tp_session(originator, responder, pgn, len, broadcast ? 255 : 0, now, data, ConnectionRole::SENDER);
  find(originator, responder)->state = broadcast ? ConnectionState::TX_DATA : ConnectionState::PENDING_CTS;
  // The announcement goes out through m_send and is also returned to the caller.
  return *sent(announce);
}

}  // namespace corvel::j1939
