/*
 * Implements the shared receive-path rig. BenchEngine opens /dev/null for the engine's output and
 * builds the engine on its temporary folder. FrameSender's thread sends copies of sample_frame
 * through its peer buses, gated by the atomic m_allowed that allow() raises. deliver_until pumps
 * the engine's signal queue on the caller's thread.
 */
#include "support/can_bench_rig.h"

#include <stdexcept>

#include "canio/interfaces.h"

namespace corvel::bench {

namespace {

EngineConfig quiet_config(const std::string& dir, std::FILE* out) {
  EngineConfig config;
  config.settings_file = dir + "/Corvel.cfg";
  config.out = out;
  return config;
}

}  // namespace

BenchEngine::BenchEngine() : m_null(std::fopen("/dev/null", "w")) {
  if (!m_null) throw std::runtime_error("cannot open /dev/null");
  m_engine = std::make_unique<Engine>(quiet_config(m_dir.path(), m_null));
}

BenchEngine::~BenchEngine() {
  // The engine goes first, so it never writes to a closed stream.
  m_engine.reset();
  std::fclose(m_null);
}

canio::Message sample_frame() {
  canio::Message m;
  m.arbitration_id = 0x18FEF100;
  m.is_extended_id = true;
  m.dlc = 8;
  return m;
}

void deliver_until(Engine& engine, const int64_t& delivered, int64_t target) {
  while (delivered < target)
    if (!engine.signals().process_queue()) std::this_thread::yield();
}

FrameSender::FrameSender(const std::vector<std::string>& channels) {
  for (const auto& channel : channels) m_peers.push_back(canio::open_bus("virtual", channel, 0));
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

FrameSender::~FrameSender() {
  m_thread.request_stop();
  // Wakes a thread blocked in m_allowed.wait so it sees the stop request; the jthread then joins
  // when the member is destroyed.
  m_allowed.fetch_add(1);
  m_allowed.notify_one();
}

void FrameSender::allow(int64_t frames) {
  m_allowed.fetch_add(frames);
  m_allowed.notify_one();
}

void FrameSender::run(std::stop_token stop) {
  canio::Message frame = sample_frame();
  int64_t sent = 0;
  while (!stop.stop_requested()) {
    const int64_t allowed = m_allowed.load();
    if (sent == allowed) {
      m_allowed.wait(allowed);
      continue;
    }
    frame.data[0] = static_cast<uint8_t>(sent);
    // Peers take turns: with two channels, even counts go to the first and odd counts to the
    // second.
    m_peers[static_cast<std::size_t>(sent) % m_peers.size()]->send(frame);
    ++sent;
  }
}

}  // namespace corvel::bench
