#pragma once
// A socketcand daemon played on loopback (tests/canio/socketcand_server.h) that bridges its client
// to a virtual CAN channel in this process: the client's `< send … >` records go onto the channel,
// the channel's frames go to the client as `< frame … >` records. With a SimHost on that channel,
// a tool connected over socketcand — the real binary, or an engine in-process — talks to
// simulated devices through a real TCP connection. One client at a time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "canio/interfaces/virtual_bus.h"
#include "canio/socketcand_server.h"

namespace corvel::ravuzo::test {

class SocketcandBridge {
public:
  explicit SocketcandBridge(std::string virtual_channel)
      : m_virtual(std::move(virtual_channel)),
        m_server([this](int, canio::testing::Peer& peer) { serve(peer); }) {}
  ~SocketcandBridge() { m_stopping = true; }

  // The channel text a socketcand client opens: "vcan0@127.0.0.1:<port>".
  std::string channel() const { return m_server.channel(); }

private:
  static std::string frame_record(const canio::Message& m) {
    char head[64];
    const double t = m.timestamp;
    const auto sec = static_cast<unsigned long long>(t);
    const auto usec = static_cast<unsigned long>((t - static_cast<double>(sec)) * 1e6);
    std::snprintf(head, sizeof head, m.is_extended_id ? "< frame %08X %llu.%06lu " : "< frame %03X %llu.%06lu ",
                  static_cast<unsigned>(m.arbitration_id), sec, usec);
    std::string record = head;
    for (uint8_t b : m.payload()) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02X", b);
      record += byte;
    }
    return record + " >";
  }

  // "send 18D61127 7 01 10 01 21 10 10 04"
  static std::optional<canio::Message> parse_send(const std::string& record) {
    unsigned id = 0, dlc = 0;
    int used = 0;
    if (std::sscanf(record.c_str(), "send %x %u%n", &id, &dlc, &used) != 2 || dlc > 8) return std::nullopt;
    canio::Message m;
    m.arbitration_id = id;
    m.is_extended_id = record.find(' ', 5) - 5 > 3;
    m.dlc = static_cast<uint8_t>(dlc);
    const char* at = record.c_str() + used;
    for (unsigned i = 0; i < dlc; ++i) {
      unsigned byte = 0;
      int n = 0;
      if (std::sscanf(at, " %x%n", &byte, &n) != 1) return std::nullopt;
      m.data[i] = static_cast<uint8_t>(byte);
      at += n;
    }
    return m;
  }

  void serve(canio::testing::Peer& peer) {
    if (!peer.handshake()) return;
    canio::VirtualBus bus(m_virtual);
    std::atomic<bool> open{true};
    std::jthread forward([&] {
      while (open && !m_stopping)
        if (auto frame = bus.recv(std::chrono::milliseconds(50))) peer.send(frame_record(*frame));
    });
    using clock = std::chrono::steady_clock;
    while (!m_stopping) {
      const auto asked = clock::now();
      const std::string record = peer.read_record(200);
      if (record.empty()) {
        // A closed connection answers at once; an idle one only after the whole wait.
        if (clock::now() - asked < std::chrono::milliseconds(150)) break;
        continue;
      }
      if (auto frame = parse_send(record)) bus.send(*frame);
    }
    open = false;
  }

  std::string m_virtual;
  std::atomic<bool> m_stopping{false};
  canio::testing::SocketcandServer m_server;  // last: serves once everything above exists
};

}  // namespace corvel::ravuzo::test
