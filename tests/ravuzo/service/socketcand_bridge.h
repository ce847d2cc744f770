#pragma once
// A socketcand daemon played on loopback (tests/canio/socketcand_server.h) that bridges its client
// to a virtual CAN channel in this process: the client's `< send … >` records go onto the channel,
// the channel's frames go to the client as `< frame … >` records. With a SimHost on that channel,
// a tool connected over socketcand — the real binary, or an engine in-process — talks to
// simulated devices through a real TCP connection. One client at a time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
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

  // Takes the next field of hexadecimal digits (up to 8) off the front of `text`; nothing when
  // there is none or a character is no digit.
  static std::optional<unsigned> hex_field(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    unsigned value = 0;
    std::size_t n = 0;
    for (; n < text.size() && text[n] != ' '; ++n) {
      const char c = text[n];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0 || n >= 8) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    return value;
  }

  // "send 18D61127 7 01 10 01 21 10 10 04" (parsed by hand: a daemon keeps up with a busy bus)
  static std::optional<canio::Message> parse_send(std::string_view record) {
    if (record.substr(0, 5) != "send ") return std::nullopt;
    record.remove_prefix(5);
    const std::size_t id_digits = record.find(' ');
    const auto id = hex_field(record);
    const auto dlc = hex_field(record);
    if (!id || !dlc || *dlc > 8) return std::nullopt;
    canio::Message m;
    m.arbitration_id = *id;
    m.is_extended_id = id_digits > 3;
    m.dlc = static_cast<uint8_t>(*dlc);
    for (unsigned i = 0; i < *dlc; ++i) {
      const auto byte = hex_field(record);
      if (!byte || *byte > 0xFF) return std::nullopt;
      m.data[i] = static_cast<uint8_t>(*byte);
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
