#pragma once
// An engine for the J1939 service tests: the CAN and J1939 plug-ins taken to PreBoot (commands
// registered, no threads), a manual clock, a temporary profile whose can/0 is a virtual bus on a
// channel of the test's own, the console channel and standard output captured. A tool-side
// virtual bus on the same channel sees what the service sends and sends what a test needs; the
// simulated devices join the channel through a SimHost.
//
// The engine is never run: pump() delivers queued signals, runs the J1939 job and the due jobs by
// the manual clock. Waits end on the awaited condition (a handshake across the adapter's reader
// threads) and fail after a generous real-time limit; time itself moves only by advance().
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "can/can_plugin.h"
#include "canio/interfaces/virtual_bus.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "j1939/pdu.h"
#include "j1939/service/j1939_plugin.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/j1939_signals.h"
#include "support/process.h"

namespace corvel::j1939::testing {

class J1939TestEngine {
 public:
  // `settings` are stored for j1939/0 before the service reads them.
  explicit J1939TestEngine(std::vector<std::pair<std::string, Value>> settings = {})
      : channel_name(unique_channel()) {
    m_out = std::tmpfile();
    EngineConfig config;
    config.settings_file = m_dir.path() + "/Corvel.cfg";
    config.clock = &clock;
    config.out = m_out;
    engine = std::make_unique<Engine>(std::move(config));
    engine->settings().write_persistent("can/0", "can_interface", Value("virtual"));
    engine->settings().write_persistent("can/0", "can_channel", Value(channel_name));
    for (const auto& [key, value] : settings) engine->settings().write_persistent("j1939/0", key, value);
    engine->add_plugin(can::make_can_plugin());
    engine->add_plugin(make_j1939_plugin());
    engine->set_engine_lifecycle(EngineLifecycle::PreBoot);
    engine->console_channel().watch([this](std::string_view text) {
      std::lock_guard lock(m_console_lock);
      m_console.emplace_back(corvel::testing::strip_ansi(std::string(text)));
    });
    service = std::dynamic_pointer_cast<J1939>(engine->active_service("j1939"));
    tool = std::make_unique<canio::VirtualBus>(channel_name);
    m_counting = engine->listen(j1939_pdu_rx, this, [this](const std::string&, const PDU&) { ++m_dispatched; });
    deliver();
  }
  ~J1939TestEngine() {
    if (::testing::Test::HasFailure()) dump();
    m_counting.disconnect();
    for (const auto& s : engine->services("can")) s->service_shutdown(HookArgs{});
    service->service_shutdown(HookArgs{});
    tool.reset();
    service.reset();
    engine.reset();
    std::fclose(m_out);
  }

  // Runs a line without echo (with echo when it starts with "!").
  void line(const std::string& text) {
    if (!text.empty() && text[0] == '!') engine->console(text.substr(1) + "\n");
    else engine->console("." + text + "\n");
    deliver();
  }
  // Opens can/0 and lets the service take the bus.
  void connect() {
    line("can0");
    line("can start");
    ASSERT_TRUE(pump_until([&] { return service->connected(); })) << "the service never saw can;connect";
  }
  void deliver() {
    while (engine->signals().process_queue()) {
    }
  }
  // One round: signals, the J1939 job, every other due job.
  void pump() {
    deliver();
    service->run_job();
    engine->scheduler().run_pass(JobClass::Both);
    deliver();
  }
  // Moves the manual clock on and pumps once.
  void advance(double seconds) {
    clock.advance(seconds);
    pump();
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  // The next frame the service sent (seen by the tool bus) that `match` accepts; earlier ones are
  // kept in `seen`.
  std::optional<canio::Message> next_frame(const std::function<bool(const canio::Message&)>& match,
                                           std::chrono::seconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pump();
      while (auto frame = tool->recv(std::chrono::milliseconds(0))) {
        seen.push_back(*frame);
        if (match(*frame)) return frame;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }
  std::optional<canio::Message> next_frame_id(uint32_t id) {
    return next_frame([id](const canio::Message& m) { return m.arbitration_id == id; });
  }
  // Frames the tool bus holds now, without waiting.
  std::vector<canio::Message> drain() {
    std::vector<canio::Message> out;
    while (auto frame = tool->recv(std::chrono::milliseconds(0))) out.push_back(*frame);
    return out;
  }
  void send(const PDU& pdu) { tool->send(pdu.to_can_frame()); }
  // Sends from the tool bus and pumps until the service has dispatched the PDU (it must be one the
  // dispatch passes on as `j1939;pdu_rx`).
  void deliver(const PDU& pdu) {
    const int64_t before = m_dispatched;
    send(pdu);
    EXPECT_TRUE(pump_until([&] { return m_dispatched > before; })) << "the PDU never reached the dispatch";
  }

  // What a failed test saw: the console and the frames on the bus.
  void dump() {
    for (const auto& f : drain()) seen.push_back(f);
    std::string text = "console:\n";
    for (const auto& l : console()) text += "  " + l + "\n";
    text += "frames seen by the tool bus:\n";
    char line[64];
    for (const auto& f : seen) {
      std::snprintf(line, sizeof line, "  %08X", f.arbitration_id);
      text += line;
      for (auto b : f.payload()) {
        std::snprintf(line, sizeof line, " %02X", b);
        text += line;
      }
      text += "\n";
    }
    std::fputs(text.c_str(), stderr);
  }
  std::vector<std::string> console() const {
    std::lock_guard lock(m_console_lock);
    return m_console;
  }
  bool console_has(const std::string& text) const {
    for (const auto& l : console())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  size_t console_count(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : console())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  // What the engine wrote to standard output.
  std::string stdout_text() const {
    std::fflush(m_out);
    std::rewind(m_out);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_out)) > 0) text.append(buffer, n);
    std::fseek(m_out, 0, SEEK_END);
    return text;
  }

  corvel::testing::TempDir m_dir;
  ManualClock clock;
  const std::string channel_name;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<J1939> service;
  std::unique_ptr<canio::VirtualBus> tool;
  std::vector<canio::Message> seen;

 private:
  static std::string unique_channel() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("j1939svc_") + (info ? info->name() : "bench");
  }

  std::FILE* m_out = nullptr;
  int64_t m_dispatched = 0;  // PDUs emitted as j1939;pdu_rx, counted on this thread
  SignalConnection m_counting;
  mutable std::mutex m_console_lock;  // guards m_console: lines may come from any thread
  std::vector<std::string> m_console;
};

inline canio::Message frame(uint32_t id, std::initializer_list<int> data, bool is_rx = true) {
  canio::Message m;
  m.arbitration_id = id;
  m.is_extended_id = true;
  m.is_rx = is_rx;
  std::vector<uint8_t> bytes(data.begin(), data.end());
  m.set_payload(bytes);
  return m;
}

inline std::vector<uint8_t> payload(const canio::Message& m) { return {m.payload().begin(), m.payload().end()}; }

}  // namespace corvel::j1939::testing
