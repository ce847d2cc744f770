// The receive side of the J1939 service: frames off the bus become PDUs, and every PDU — single
// frame or reassembled by the transport protocol — goes through one dispatch under the service's
// lock before it is emitted as `j1939;pdu_rx`.
#include <fmt/format.h>

#include "canio/message.h"
#include "engine/engine.h"
#include "j1939/errors.h"
#include "j1939/memaccess/dm15.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/j1939_signals.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"

namespace corvel::j1939 {

void J1939::receive_frame(const canio::Message& frame) {
  // The adapter reports the frames this program sent too; they are not news.
  if (!frame.is_rx || !frame.is_extended_id || frame.is_error_frame || frame.is_remote_frame) return;
  dispatch(PDU::from_can_frame(frame));
}

void J1939::dispatch(const PDU& pdu) {
  std::lock_guard lock(m_lock);
  dispatch_locked(pdu);
}

// The clock is read only by the branches that need the time: most traffic needs none.
void J1939::dispatch_locked(const PDU& pdu) {
  // A request to one node is answered by that node's PGN; one to all holds the queue until it
  // expires.
  if (m_outstanding && m_outstanding->da != J1939_ADDR_GLOBAL && pdu.pgn() == m_outstanding->pgn &&
      pdu.sa() == m_outstanding->da) {
    m_outstanding.reset();
    send_next_request_locked(now());  // the next request leaves with the answer, not a tick later
  }

  try {
    switch (pdu.pf()) {
      case J1939_PF_ADDRESS_CLAIMED: {
        std::optional<NAME> name;
        try {
          name = NAME::from_bytes(pdu.data());
        } catch (const ValueError&) {
          m_engine.print_stdout("Incomplete name data?\n");
          return;
        }
        // The null address only says that its sender could not claim one: no node lives there.
        if (pdu.sa() < J1939_ADDR_NULL) emit(j1939_claim, *name, pdu.sa());
        break;
      }
      case J1939_PF_TP_CM: {
        const TP_CM cm = TP_CM::from_pdu(pdu);
        // Connections are accepted for the tool's own address only.
        if (cm.control() == TP_CMControlByte::RTS && cm.responder() != address()) break;
        if (auto reply = m_sessions.handle_tp_cm(cm, now())) send_frame(*reply);
        break;
      }
      case J1939_PF_TP_DT:
        if (auto reply = m_sessions.handle_tp_dt(TP_DT::from_pdu(pdu), now())) send_frame(*reply);
        break;
      case J1939_PF_ACKNOWLEDGE:
        break;
      case J1939_PF_DM15:
        if (pdu.ps() == address()) m_memaccess.on_dm15_locked(DM15::from_pdu(pdu), now());
        break;
      case J1939_PF_DM16:
        if (pdu.ps() == address()) m_memaccess.on_dm16_locked(pdu);
        break;
      default:
        break;
    }
  } catch (const ValueError&) {
    // A TP.CM, TP.DT or DM15 that does not decode, or a session the table cannot hold: dropped.
    return;
  }
  emit(j1939_pdu_rx, pdu);
}

void J1939::session_closed(const Connection& session) {
  if (session.abort_code != TP_CMAbortReason::OK) {
    m_engine.print_stdout(fmt::format("J1939 TP session {} -> {} aborted; {}\n", session.originator,
                                      session.responder, static_cast<int>(session.abort_code)));
    return;
  }
  if (session.role != ConnectionRole::RECEIVER) return;  // a message of ours was delivered
  const auto pgn = static_cast<uint32_t>(session.pgn);
  const int pf = static_cast<int>((pgn >> 8) & 0xFF);
  const PDU message({.data = session.data,
                     .sa = session.originator,
                     .edp = ((pgn >> 17) & 1) != 0,
                     .dp = ((pgn >> 16) & 1) != 0,
                     .pf = pf,
                     .ps = pf >= 240 ? static_cast<int>(pgn & 0xFF) : session.responder,
                     .priority = Priority::LOWEST,
                     .is_rx = true,
                     .is_tp = true});
  // Called by the session table inside the job or the dispatch, with the lock held.
  std::lock_guard lock(m_lock);
  dispatch_locked(message);
}

}  // namespace corvel::j1939
