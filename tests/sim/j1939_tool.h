#pragma once
// A J1939 tool for the simulator tests, built from the J1939 value library alone (no engine): its
// own bus (a virtual one unless given another) and session table, so it reassembles long answers
// sent by RTS/CTS (answering with CTS and EOM_ACK) or BAM, and sends long messages itself.
// wait_for() pumps the bus until the awaited PDU has arrived — a handshake with a generous
// real-time limit, never a sleep. In lockstep with a SimHost on a ManualClock, time moves only as
// the exchange goes on, so a loaded machine cannot make a transport-protocol timeout fire.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canio/interfaces/virtual_bus.h"
#include "j1939/errors.h"
#include "j1939/pdu.h"
#include "j1939/tp/session_table.h"
#include "sim/sim_clock.h"
#include "sim/sim_host.h"

namespace corvel::sim::test {

class J1939Tool {
 public:
  using PDU = j1939::PDU;

  explicit J1939Tool(const std::string& channel, int address = 39)
      : J1939Tool(std::make_unique<canio::VirtualBus>(channel), address) {}
  // Over any open bus, e.g. a socketcand connection to corvel-sim.
  explicit J1939Tool(std::unique_ptr<canio::Bus> bus, int address = 39)
      : m_bus(std::move(bus)), m_address(address) {
    m_table.set_send_function([this](const PDU& pdu) { transmit(pdu.to_can_frame()); });
    m_table.set_completion_callback([this](const j1939::Connection& c) { closed(c); });
  }

  int address() const { return m_address; }

  // From now on every pump first waits until `host` has heard and handled every frame this tool
  // sent (SimHost::settle), then reads what came back, runs the tool's sessions and moves `clock`
  // (the host's) on by a millisecond: the devices' timers and both sides' transport-protocol
  // timeouts run on time that passes only with the exchange, not with the machine's load.
  void lockstep(SimHost& host, ManualClock& clock) {
    m_host = &host;
    m_clock = &clock;
  }

  void send(const PDU& pdu) { transmit(pdu.to_can_frame()); }
  // A message of more than 8 bytes by the transport protocol (BAM to 255, RTS/CTS otherwise).
  void send_long(int destination, uint32_t pgn, std::span<const uint8_t> data) {
    m_table.send_tp_message(m_address, destination, pgn, data, now());
  }
  void request(uint32_t pgn, int destination) {
    const uint8_t d[3] = {static_cast<uint8_t>(pgn), static_cast<uint8_t>(pgn >> 8),
                          static_cast<uint8_t>(pgn >> 16)};
    send(PDU({.data = d,
              .sa = m_address,
              .pf = j1939::J1939_PF_REQUEST,
              .ps = destination,
              .is_rx = false}));
  }

  // The next PDU for anyone (single frame or reassembled message; TP.CM and TP.DT are consumed by
  // the session table) that `match` accepts; earlier ones are passed over. Nothing, and a test
  // failure, when none came within `limit` seconds.
  std::optional<PDU> wait_for(const std::function<bool(const PDU&)>& match, double limit = 5.0) {
    const double end = now() + limit;
    while (now() < end) {
      while (!m_ready.empty()) {
        PDU pdu = m_ready.front();
        m_ready.pop_front();
        if (match(pdu)) return pdu;
      }
      pump(0.002);
    }
    ADD_FAILURE() << "awaited PDU did not come within " << limit << (m_clock ? " simulated" : "") << " s";
    return std::nullopt;
  }
  std::optional<PDU> wait_for_pf(int pf, double limit = 5.0) {
    return wait_for([pf](const PDU& p) { return p.pf() == pf; }, limit);
  }

  // Every frame received so far, as PDUs, TP.CM and TP.DT included.
  const std::vector<PDU>& log() const { return m_log; }
  // Sessions of this tool that ended (sent or received), with their abort codes.
  const std::vector<j1939::Connection>& ended() const { return m_ended; }

 private:
  static constexpr double lockstep_tick = 0.001;

  double now() const {
    if (m_clock) return m_clock->now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void transmit(const canio::Message& frame) {
    m_bus->send(frame);
    ++m_sent;
  }

  void pump(double timeout) {
    if (m_host) {
      if (!m_host->settle(m_sent, std::chrono::seconds(30)))
        ADD_FAILURE() << "the device host did not hear the tool's frames";
      while (auto frame = m_bus->recv(std::chrono::duration<double>(0)))
        dispatch(PDU::from_can_frame(*frame));
      m_table.handle_sessions(now());
      m_clock->advance(lockstep_tick);
      return;
    }
    if (auto frame = m_bus->recv(std::chrono::duration<double>(timeout)))
      dispatch(PDU::from_can_frame(*frame));
    m_table.handle_sessions(now());
  }

  void dispatch(const PDU& pdu) {
    m_log.push_back(pdu);
    try {
      if (pdu.pf() == j1939::J1939_PF_TP_CM) {
        const auto cm = j1939::TP_CM::from_pdu(pdu);
        if (cm.control() != j1939::TP_CMControlByte::RTS || pdu.ps() == m_address)
          m_table.handle_tp_cm(cm, now());
        return;
      }
      if (pdu.pf() == j1939::J1939_PF_TP_DT) {
        m_table.handle_tp_dt(j1939::TP_DT::from_pdu(pdu), now());
        return;
      }
    } catch (const j1939::ValueError&) {
      return;
    }
    m_ready.push_back(pdu);
  }

  void closed(const j1939::Connection& c) {
    m_ended.push_back(c);
    if (c.role != j1939::ConnectionRole::RECEIVER || c.abort_code != j1939::TP_CMAbortReason::OK)
      return;
    const auto pgn = static_cast<uint32_t>(c.pgn);
    const int pf = static_cast<int>((pgn >> 8) & 0xFF);
    m_ready.push_back(PDU({.data = c.data,
                           .sa = c.originator,
                           .dp = ((pgn >> 16) & 1) != 0,
                           .pf = pf,
                           .ps = pf >= 240 ? static_cast<int>(pgn & 0xFF) : c.responder,
                           .priority = j1939::Priority::LOWEST,
                           .is_tp = true}));
  }

  std::unique_ptr<canio::Bus> m_bus;
  const int m_address;
  SimHost* m_host = nullptr;    // lockstep partner, with its clock
  ManualClock* m_clock = nullptr;
  uint64_t m_sent = 0;          // frames this tool sent
  j1939::SessionTable m_table;
  std::deque<PDU> m_ready;
  std::vector<PDU> m_log;
  std::vector<j1939::Connection> m_ended;
};

}  // namespace corvel::sim::test
