#pragma once
// The rig the CAN receive-path benchmarks share (the CAN bus service's and the J1939 service's):
//
//   BenchEngine     an engine on a temporary profile whose console output goes nowhere, so a run
//                   prints its figures and not a "Connecting to …" line per repetition
//   FrameSender     a thread of its own that sends through peer virtual buses (one per channel,
//                   taking turns), never more frames than it was allowed: the benchmark allows one
//                   batch at a time, so the figure is the rate frames get through the receive path
//   deliver_until   signal delivery on the benchmark's thread until a listener has counted enough
//   sample_frame    a PDU2 broadcast with 8 data bytes, as most J1939 traffic is
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "canio/bus.h"
#include "canio/message.h"
#include "engine/engine.h"
#include "support/process.h"

namespace corvel::bench {

class BenchEngine {
public:
  BenchEngine();
  ~BenchEngine();
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

  Engine& operator*() const { return *m_engine; }
  Engine* operator->() const { return m_engine.get(); }
  Engine* get() const { return m_engine.get(); }
  const std::string& dir() const { return m_dir.path(); }

private:
  corvel::testing::TempDir m_dir;
  std::FILE* m_null;
  std::unique_ptr<Engine> m_engine;  // last: gone before its output and its profile folder
};

canio::Message sample_frame();

// Delivers queued signals until `delivered` (counted by a listener on this thread) reaches
// `target`; yields while the queue is empty so a busy machine's cores go to the reader threads
// rather than to spinning here.
void deliver_until(Engine& engine, const int64_t& delivered, int64_t target);

class FrameSender {
public:
  explicit FrameSender(const std::vector<std::string>& channels);
  ~FrameSender();
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;

  // Lets the thread send `frames` more.
  void allow(int64_t frames);

private:
  void run(std::stop_token stop);

  std::vector<std::unique_ptr<canio::Bus>> m_peers;
  std::atomic<int64_t> m_allowed{0};
  std::jthread m_thread;  // last: starts once the peers exist
};

}  // namespace corvel::bench
