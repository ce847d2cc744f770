// End-to-end test of the H-bridge device on the real binary in console mode: Corvel connects over
// socketcand (loopback) to a bench the test runs — a socketcand server bridging to a virtual
// channel on which the simulated 58207 module runs in real time. Live values reach `device
// signals`, and the port commands of `hbridge port` drive the module's outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "canio/interfaces/socketcand_protocol.h"
#include "canio/interfaces/virtual_bus.h"
#include "canio/socketcand_server.h"
#include "e2e/corvel_harness.h"
#include "sim/sim_hbridge_module.h"
#include "sim/sim_host.h"

using namespace corvel;
using namespace corvel::testing;
using canio::testing::Peer;
using canio::testing::SocketcandServer;

namespace {

// "send <ID> <DLC> <b0> …" from the client as a frame.
std::optional<canio::Message> parse_send(const std::string& record) {
  std::istringstream in(record);
  std::string word, id;
  unsigned dlc = 0;
  if (!(in >> word >> id >> dlc) || word != "send" || dlc > 8) return std::nullopt;
  canio::Message frame;
  frame.arbitration_id = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
  frame.is_extended_id = id.size() == 8;
  frame.dlc = static_cast<uint8_t>(dlc);
  for (unsigned i = 0; i < dlc; ++i) {
    std::string byte;
    if (!(in >> byte)) return std::nullopt;
    frame.data[i] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
  }
  return frame;
}

std::string frame_record(const canio::Message& f) {
  char head[64];
  const double t = f.timestamp;
  std::snprintf(head, sizeof head, "< frame %08X %ld.%06ld ",
                static_cast<unsigned>(f.arbitration_id), static_cast<long>(t),
                static_cast<long>((t - static_cast<long>(t)) * 1e6));
  std::string out = head;
  for (uint8_t b : f.payload()) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    out += hex;
  }
  return out + " >";
}

// The bench: the simulated module on its own virtual channel, and a socketcand server whose one
// client shares that channel — what the client sends goes onto it, what is sent on it goes to the
// client.
class ModuleBench {
 public:
  ModuleBench()
      : m_channel("hbe2e_" + std::to_string(::getpid())),
        m_host(m_channel),
        m_server([this](int, Peer& peer) { serve(peer); }) {
    m_host.add(module);
  }
  ~ModuleBench() {
    m_stop = true;
    m_host.stop();
  }
  std::string channel() const { return m_server.channel(); }
  uint64_t control_frames() const { return m_control_frames.load(); }

  std::shared_ptr<sim::SimHBridgeModule> module = std::make_shared<sim::SimHBridgeModule>();

 private:
  void serve(Peer& peer) {
    if (!peer.handshake()) return;
    canio::VirtualBus bridge(m_channel);
    while (!m_stop) {
      while (auto f = bridge.recv(std::chrono::seconds(0))) peer.send(frame_record(*f));
      const std::string record = peer.read_record(2);
      if (auto f = parse_send(record)) {
        if ((f->arbitration_id & 0xFFFF00) == 0xFFD000) ++m_control_frames;
        bridge.send(*f);
      }
    }
  }

  std::string m_channel;
  sim::SimHost m_host;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_control_frames{0};
  SocketcandServer m_server;  // last: serves once everything it uses exists
};

// Asks for the live values until `text` (a whole value line) shows up; false after ten tries.
bool signals_show(ChildProcess& corvel, const std::string& text) {
  for (int i = 0; i < 10; ++i) {
    corvel.write("device signals\n");
    if (corvel.wait_for_output(text + "\n", std::chrono::milliseconds(500))) return true;
  }
  return false;
}

}  // namespace

TEST(HBridgeConsole, LiveValuesAndPortCommandsOverSocketcand) {
  ModuleBench bench;
  CorvelHarness h;
  auto corvel = h.start();
  corvel->write(
      "device add 58207\n"
      "can0\n"
      "set -p can/0 can_interface socketcand\n"
      "set -p can/0 can_channel " +
      bench.channel() +
      "\n"
      "can start\n"
      "echo connected\n");
  ASSERT_TRUE(corvel->wait_for_output("connected\n", std::chrono::seconds(20)));
  EXPECT_TRUE(signals_show(*corvel, "QNSTAT.StatLed green")) << "the module is heard";
  EXPECT_TRUE(signals_show(*corvel, "HBSTAT1.Hbridge2OperStatus Coast"));

  corvel->write("hbridge control on\nhbridge port 2 Forward 100\n");
  EXPECT_TRUE(signals_show(*corvel, "HBSTAT1.Hbridge2OperStatus Forward")) << "the module follows";
  EXPECT_TRUE(signals_show(*corvel, "QNSTAT.ComLed green")) << "it takes our commands";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (bench.module->state().ports[1].current < 1.0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(bench.module->state().ports[1].current, 1.0) << "port 2 drives its load";
  EXPECT_EQ(bench.module->state().ports[0].current, 0.0);
  EXPECT_GT(bench.control_frames(), 0u);

  corvel->write("hbridge control off\necho control-stopped\n");
  ASSERT_TRUE(corvel->wait_for_output("control-stopped\n", std::chrono::seconds(10)));
  corvel->write("quit\n");
  auto r = CorvelHarness::result_of(corvel->finish());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains_line(r, "H-bridge control on: HBCTRL1 0x10FFD027 every 100 ms")) << r.out;
  EXPECT_TRUE(contains_line(r, "Port 2: Forward 100.0 %")) << r.out;
  EXPECT_TRUE(contains_line(r, "H-bridge control off")) << r.out;
}
