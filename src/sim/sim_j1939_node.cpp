/*
 * Implements the simulated J1939 node. on_frame keeps only extended data frames addressed to this
 * node or to all; it answers requests through handle_request, feeds TP.CM and TP.DT frames to the
 * session table and hands every other PDU to on_pdu. Outgoing groups go through send_pgn, which
 * sends one frame or opens a transport session in start_tp. A second long message for a peer that
 * already has a session waits in m_waiting until session_closed starts it. keep_tp_timer runs a
 * repeating TIMER_TP while the table holds sessions, and each tick advances them with the host
 * clock's time.
 */
#include "sim/sim_j1939_node.h"

#include <array>
#include <string_view>

#include "j1939/errors.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"

namespace corvel::sim {

using namespace corvel::j1939;

namespace {

constexpr uint32_t PGN_ACKNOWLEDGE = 0xE800;
constexpr uint8_t NACK = 1;

std::vector<uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

// The canonical number of a group: a PDU1 group does not include its destination.
uint32_t canonical(uint32_t pgn) {
  // PF below 240 marks PDU1, whose low byte is the destination and is cleared. For example, 0xEA12
  // has PF 0xEA (234), so it becomes 0xEA00. 0xFEDA has PF 254 and stays as it is.
  return ((pgn >> 8) & 0xFF) < 240 ? pgn & ~0xFFu : pgn;
}

}  // namespace

SimJ1939Node::SimJ1939Node(std::string name, int address, NAME j1939_name, std::string kind)
    : SimDevice(std::move(name), std::move(kind), address), m_j1939_name(j1939_name) {
  // Software identification: the number of fields, then each field ended by '*'.
  auto soft = text("SIM " + this->name() + " 1.0.0*");
  // The field count, 1, goes in front of the single '*'-ended field.
  soft.insert(soft.begin(), 1);
  m_responses[J1939_PGN_SOFT] = std::move(soft);
  // ECU identification: part number, serial, location, type, manufacturer, each ended by '*'.
  m_responses[J1939_PGN_ECUID] =
      text("SIM-1000*" + std::to_string(j1939_name.identity()) + "*BENCH*SIM*CORVEL*");
  // ECU history: total distance and total run time, 4 bytes each, least significant first.
  m_responses[J1939_PGN_EH] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0x00};
  // Transport frames leave through this device's send(), so they reach the bus and the other
  // devices like any single frame. Each ended session comes back through session_closed.
  m_sessions.set_send_function([this](const PDU& pdu) { send(pdu.to_can_frame()); });
  m_sessions.set_completion_callback([this](const Connection& c) { session_closed(c); });
}

void SimJ1939Node::set_response(uint32_t pgn, std::vector<uint8_t> data) {
  std::lock_guard lock(m_responses_mutex);
  // Empty data erases the entry, so response() gives nullopt and a request to this node then gets
  // a NACK.
  if (data.empty())
    m_responses.erase(pgn);
  else
    m_responses[pgn] = std::move(data);
}

std::optional<std::vector<uint8_t>> SimJ1939Node::response(uint32_t pgn) const {
  std::lock_guard lock(m_responses_mutex);
  auto it = m_responses.find(pgn);
  if (it == m_responses.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<uint8_t>> SimJ1939Node::answer_request(uint32_t pgn, int requester) {
  return response(pgn);
}

void SimJ1939Node::on_start() {
  claim_address();
}

void SimJ1939Node::on_stop() {
  stop_timer(TIMER_TP);
  m_tp_timer = false;
}

void SimJ1939Node::claim_address() {
  const auto name = m_j1939_name.to_bytes();
  send_pgn(J1939_PGN_ADDRESS_CLAIMED, name, J1939_ADDR_GLOBAL, Priority::LOWER);
}

void SimJ1939Node::on_frame(const canio::Message& frame) {
  // Standard, error and remote frames carry no J1939 PDU and are ignored.
  if (!frame.is_extended_id || frame.is_error_frame || frame.is_remote_frame) return;
  const PDU pdu = PDU::from_can_frame(frame);
  // Only PDU1 frames carry a destination; PDU2 frames always pass, since their PS is part of the
  // group number.
  if (pdu.is_pdu1() && pdu.ps() != address() && pdu.ps() != J1939_ADDR_GLOBAL)
    return;  // another node's
  switch (pdu.pf()) {
    case J1939_PF_REQUEST:
      handle_request(pdu);
      return;
    case J1939_PF_TP_CM:
    case J1939_PF_TP_DT:
      break;
    default:
      on_pdu(pdu);
      return;
  }
  // Malformed transport frames are dropped; the peer's session then times out.
  std::optional<TP_CM> cm;
  std::optional<TP_DT> dt;
  try {
    if (pdu.pf() == J1939_PF_TP_CM)
      cm = TP_CM::from_pdu(pdu);
    else
      dt = TP_DT::from_pdu(pdu);
  } catch (const ValueError&) {
    return;
  }
  if (cm)
    m_sessions.handle_tp_cm(*cm, now());
  else
    m_sessions.handle_tp_dt(*dt, now());
  // Any transport step may open or close a session, so the pass timer is brought in line
  // afterwards.
  keep_tp_timer();
}

void SimJ1939Node::handle_request(const PDU& pdu) {
  const auto d = pdu.data();
  if (d.size() < 3) return;
  // The requested group is three bytes, least significant first. For example, DA FE 00 gives
  // 0x00FEDA.
  const uint32_t pgn = d[0] | d[1] << 8 | d[2] << 16;
  if (pgn == J1939_PGN_ADDRESS_CLAIMED) {
    claim_address();
    return;
  }
  // A node without an address of its own (null, global) can only be answered to all.
  const bool to_all = pdu.ps() == J1939_ADDR_GLOBAL || pdu.sa() > 250;
  if (auto answer = answer_request(pgn, pdu.sa())) {
    send_pgn(pgn, *answer, to_all ? J1939_ADDR_GLOBAL : pdu.sa(), Priority::LOWER);
    return;
  }
  if (to_all) return;  // no NACK to a request to all
  // The NACK has a control byte, three 0xFF bytes, the requester's address, then the group least
  // significant first. A request for 0x00FEDA from 0x30 gives 01 FF FF FF 30 DA FE 00.
  const std::array<uint8_t, 8> nack{NACK,
                                    0xFF,
                                    0xFF,
                                    0xFF,
                                    static_cast<uint8_t>(pdu.sa()),
                                    static_cast<uint8_t>(pgn),
                                    static_cast<uint8_t>(pgn >> 8),
                                    static_cast<uint8_t>(pgn >> 16)};
  send_pgn(PGN_ACKNOWLEDGE, nack, J1939_ADDR_GLOBAL, Priority::LOWER);
}

void SimJ1939Node::send_pgn(uint32_t pgn, std::span<const uint8_t> data, int destination,
                            Priority priority) {
  // The destination comes only from the argument, so a PDU1 group passed with a destination byte
  // is reduced to its canonical number first.
  pgn = canonical(pgn);
  if (data.size() > 8) {
    start_tp(destination, pgn, {data.begin(), data.end()});
    return;
  }
  const int pf = static_cast<int>((pgn >> 8) & 0xFF);
  // For PDU1, PS carries the destination; for PDU2 it is the group's low byte. For example, 0xFEDA
  // gives PF 254 and PS 0xDA.
  send(PDU({.data = data,
            .sa = address(),
            .edp = ((pgn >> 17) & 1) != 0,
            .dp = ((pgn >> 16) & 1) != 0,
            .pf = pf,
            .ps = pf < 240 ? destination : static_cast<int>(pgn & 0xFF),
            .priority = priority,
            .is_rx = false})
           .to_can_frame());
}

void SimJ1939Node::start_tp(int destination, uint32_t pgn, std::vector<uint8_t> data) {
  // Only one session per pair of addresses runs at a time; the others queue in order of sending.
  if (m_sessions.find_tp_session(address(), destination)) {
    m_waiting.push_back({destination, pgn, std::move(data)});
    return;
  }
  m_sessions.send_tp_message(address(), destination, pgn, data, now());
  keep_tp_timer();
}

void SimJ1939Node::session_closed(const Connection& session) {
  if (session.role == ConnectionRole::RECEIVER) {
    // Aborted reassemblies are dropped without reaching on_pdu.
    if (session.abort_code != TP_CMAbortReason::OK) return;
    const auto pgn = static_cast<uint32_t>(session.pgn);
    const int pf = static_cast<int>((pgn >> 8) & 0xFF);
    // The reassembled message is rebuilt as a PDU. PS is taken from the group for PDU2 and from
    // the session's responder for PDU1.
    on_pdu(PDU({.data = session.data,
                .sa = session.originator,
                .edp = ((pgn >> 17) & 1) != 0,
                .dp = ((pgn >> 16) & 1) != 0,
                .pf = pf,
                .ps = pf >= 240 ? static_cast<int>(pgn & 0xFF) : session.responder,
                .priority = Priority::LOWEST,
                .is_rx = true,
                .is_tp = true}));
    return;
  }
  // Derived classes hear of every sending session that ends, both delivered and aborted.
  on_tp_sent(session);
  // The next message for the same peer may go now.
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
    if (it->destination == session.responder) {
      Waiting next = std::move(*it);
      m_waiting.erase(it);
      start_tp(next.destination, next.pgn, std::move(next.data));
      break;
    }
}

void SimJ1939Node::on_timer(int timer) {
  // Ids 0 and up belong to derived devices, which handle them in their own override.
  if (timer != TIMER_TP) return;
  m_sessions.handle_sessions(now());
  keep_tp_timer();
}

void SimJ1939Node::keep_tp_timer() {
  // m_tp_timer records whether the timer runs. The interval is read only when the timer starts, so
  // set_tp_interval takes effect at the next start.
  const bool needed = m_sessions.size() > 0;
  if (needed && !m_tp_timer) start_timer(TIMER_TP, m_tp_interval.load(), TimerMode::REPEAT);
  if (!needed && m_tp_timer) stop_timer(TIMER_TP);
  m_tp_timer = needed;
}

}  // namespace corvel::sim
