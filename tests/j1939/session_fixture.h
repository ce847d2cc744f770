#pragma once
// A session table with a recording completion callback, the tool at address 39, and helpers that
// put the peer's TP.CM and TP.DT through a CAN frame before the table sees them.
#include <gtest/gtest.h>

#include <vector>

#include "j1939/tp/session_table.h"
#include "wire.h"

namespace corvel::j1939::test {

inline constexpr int TOOL = 39;
inline constexpr int PEER = 128;

class SessionFixture : public ::testing::Test {
 public:  // the parameterised wait cases drive the fixture from outside
  SessionFixture() {
    table.set_completion_callback([this](const Connection& c) { completed.push_back(c); });
  }

  std::optional<TP_CM> cm(const TP_CM& sent_by_peer) { return table.handle_tp_cm(rx_cm(sent_by_peer), now); }

  // Packet `seq` of `message` from `from` to `to`, as the peer would cut it.
  std::optional<TP_CM> packet(int from, int to, int seq, const std::vector<uint8_t>& message) {
    const std::size_t offset = static_cast<std::size_t>(seq - 1) * 7;
    const std::size_t n = offset < message.size() ? std::min<std::size_t>(7, message.size() - offset) : 0;
    const TP_DT dt({.originator = from, .responder = to, .sequence = static_cast<uint8_t>(seq),
                    .bytes = std::span<const uint8_t>(message).subspan(std::min(offset, message.size()), n)});
    return table.handle_tp_dt(rx_dt(dt), now);
  }

  std::vector<PDU> pass(double at) {
    now = at;
    return table.handle_sessions(now);
  }

  SessionTable table;
  std::vector<Connection> completed;
  double now = 100.0;
};

inline std::vector<uint8_t> data_of(const PDU& pdu) { return {pdu.data().begin(), pdu.data().end()}; }

}  // namespace corvel::j1939::test
