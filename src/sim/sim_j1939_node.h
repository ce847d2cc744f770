#pragma once
// A simulated J1939 controller application on a SimHost: it claims its address with its NAME when
// it starts and whenever the address claim is requested, answers requests (PGN 59904, to it or to
// all) for the parameter groups it has contents for — software identification, ECU identification
// and ECU history by default — and refuses other requests to it with a NACK. Answers longer than 8
// bytes go by the transport protocol: BAM for a request to all, RTS/CTS to the requester otherwise;
// it answers the peer's CTS and EOM_ACK, and reassembles messages sent to it the same ways.
//
// Built to be extended: a device kind derives from it (the memory server, later the H-bridge module
// and the boot loader), receives every other PDU for the node through on_pdu() — single frames and
// reassembled messages alike — and sends with send_pgn(), which picks the transport itself.
// Timer ids below 0 belong to the node; derived devices use 0 and up and pass on_timer() on.
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "j1939/name.h"
#include "j1939/pdu.h"
#include "j1939/tp/session_table.h"
#include "sim/sim_device.h"

namespace corvel::sim {

class SimJ1939Node : public SimDevice {
 public:
  static constexpr int TIMER_TP = -1;  // the transport-protocol pass
  static constexpr double DEFAULT_TP_INTERVAL = 0.005;

  SimJ1939Node(std::string name, int address, j1939::NAME j1939_name,
               std::string kind = "j1939-node");

  const j1939::NAME& j1939_name() const { return m_j1939_name; }

  // What the node answers requests for `pgn` with; empty data removes the answer. Any thread.
  void set_response(uint32_t pgn, std::vector<uint8_t> data);
  std::optional<std::vector<uint8_t>> response(uint32_t pgn) const;
  // Seconds between transport-protocol passes (one data packet per sending session and pass).
  void set_tp_interval(double seconds) { m_tp_interval.store(seconds); }

  void on_start() override;
  void on_stop() override;
  void on_frame(const canio::Message& frame) override;
  void on_timer(int timer) override;

 protected:
  // Every PDU for this node (addressed to it or to all) that the node does not handle itself:
  // requests, TP.CM and TP.DT stay here; reassembled messages come with is_tp set.
  virtual void on_pdu(const j1939::PDU& pdu) {}
  // A message this node sent by the transport protocol has ended (abort_code OK: delivered).
  virtual void on_tp_sent(const j1939::Connection& session) {}
  // The answer to a request for `pgn` from `requester`; by default the contents of set_response().
  virtual std::optional<std::vector<uint8_t>> answer_request(uint32_t pgn, int requester);

  // Sends `data` as parameter group `pgn` from this node to `destination` (255: to all): one frame
  // up to 8 bytes, longer by BAM or RTS/CTS; a message for a peer that already has a session with
  // this node waits for it to end. For PDU1 groups the destination goes into PS.
  void send_pgn(uint32_t pgn, std::span<const uint8_t> data,
                int destination = j1939::J1939_ADDR_GLOBAL,
                j1939::Priority priority = j1939::Priority::LOWER);
  void claim_address();

 private:
  struct Waiting {
    int destination;
    uint32_t pgn;
    std::vector<uint8_t> data;
  };

  void handle_request(const j1939::PDU& pdu);
  void start_tp(int destination, uint32_t pgn, std::vector<uint8_t> data);
  void session_closed(const j1939::Connection& session);
  void keep_tp_timer();

  const j1939::NAME m_j1939_name;
  std::atomic<double> m_tp_interval{DEFAULT_TP_INTERVAL};

  // Worker thread only.
  j1939::SessionTable m_sessions;
  std::deque<Waiting> m_waiting;  // long messages waiting for their peer's session to end
  bool m_tp_timer = false;

  mutable std::mutex m_responses_mutex;  // guards m_responses
  std::map<uint32_t, std::vector<uint8_t>> m_responses;
};

}  // namespace corvel::sim
