#pragma once
// The test's side of a simulated bench: a virtual bus on the devices' channel, with waits that
// end on the awaited frame (a handshake, never a sleep) and fail after a generous real-time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "canio/interfaces/virtual_bus.h"

namespace corvel::sim::test {

inline canio::Message frame(uint32_t id, std::initializer_list<int> data) {
  canio::Message m;
  m.arbitration_id = id;
  m.is_extended_id = true;
  std::vector<uint8_t> bytes(data.begin(), data.end());
  m.set_payload(bytes);
  return m;
}

inline std::vector<uint8_t> payload(const canio::Message& m) {
  return {m.payload().begin(), m.payload().end()};
}

class ToolBus {
 public:
  explicit ToolBus(const std::string& channel) : m_bus(channel) {}

  void send(const canio::Message& m) { m_bus.send(m); }
  // The next frame, or a test failure (and nothing) after `limit`.
  std::optional<canio::Message> next(
      std::chrono::duration<double> limit = std::chrono::seconds(5)) {
    auto m = m_bus.recv(limit);
    if (!m) ADD_FAILURE() << "no frame within " << limit.count() << " s";
    return m;
  }
  // Frames already waiting, without waiting for more.
  std::vector<canio::Message> drain() {
    std::vector<canio::Message> out;
    while (auto m = m_bus.recv(std::chrono::seconds(0))) out.push_back(*m);
    return out;
  }

 private:
  canio::VirtualBus m_bus;
};

}  // namespace corvel::sim::test
