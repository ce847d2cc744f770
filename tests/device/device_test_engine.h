#pragma once
// An engine for the device tests: the internal plug-ins that matter here (device, simulator, CAN
// and, when asked, H-bridge) on a profile in a folder the test owns, a manual clock, and the
// console channel captured. boot() runs the stages to Boot — the scheduler thread then runs, but on
// the manual clock its jobs never fall due, so signals are delivered only by deliver() on the
// test's thread. shutdown() runs the program's own shutdown, which writes the profile: a second
// DeviceTestEngine on the same folder is the next start of the program.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "can/can_plugin.h"
#include "device/device_plugin.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "hbridge/device/hbridge_plugin.h"
#include "support/process.h"

namespace corvel::device::testing {

enum class WithHBridge { No, Yes };

class DeviceTestEngine {
 public:
  explicit DeviceTestEngine(const std::string& folder, WithHBridge hbridge = WithHBridge::Yes) {
    EngineConfig config;
    config.settings_file = folder + "/Corvel.cfg";
    config.clock = &clock;
    engine = std::make_unique<Engine>(std::move(config));
    // In the order of the program's internal list.
    engine->add_plugin(make_device_plugin());
    engine->add_plugin(make_simulator_plugin());
    engine->add_plugin(can::make_can_plugin());
    if (hbridge == WithHBridge::Yes) engine->add_plugin(hbridge::make_hbridge_plugin());
    m_watch = engine->console_channel().watch([this](std::string_view text) {
      std::lock_guard lock(m_console_lock);
      m_console.emplace_back(text);
    });
  }
  ~DeviceTestEngine() {
    if (engine->booted() && !engine->is_shutdown()) shutdown();
  }

  // Settings written before boot() are what the profile held at start.
  void store(const std::string& section, const std::string& key, const Value& value) {
    engine->settings().write_persistent(section, key, value);
  }
  void boot() {
    engine->set_engine_lifecycle(EngineLifecycle::Boot);
    deliver();
  }
  void shutdown() {
    for (const auto& bus : engine->services("can")) bus->service_shutdown(HookArgs{});
    engine->request_shutdown();
  }

  // Runs a line without echo and delivers the signals it queued; returns what it printed.
  std::vector<std::string> line(const std::string& text) {
    const size_t from = console_size();
    engine->console("." + text + "\n");
    deliver();
    return console_since(from);
  }
  void deliver() {
    while (engine->signals().process_queue()) {
    }
  }
  // Delivers signals until `done` holds or five seconds have passed.
  bool deliver_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!engine->signals().process_queue())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  ServicePtr device(const std::string& path) const {
    for (const auto& s : engine->services("device"))
      if (s->path() == path) return s;
    return nullptr;
  }
  std::vector<std::string> device_paths() const {
    std::vector<std::string> out;
    for (const auto& s : engine->services("device")) out.push_back(s->path());
    return out;
  }
  std::string active_path() const {
    auto a = engine->active_service("device");
    return a ? a->path() : "";
  }

  size_t console_size() const {
    std::lock_guard lock(m_console_lock);
    return m_console.size();
  }
  // Console lines from index `from` on, ANSI sequences and the time stamp removed.
  std::vector<std::string> console_since(size_t from) const {
    std::lock_guard lock(m_console_lock);
    std::vector<std::string> out;
    for (size_t i = from; i < m_console.size(); ++i) out.push_back(plain(m_console[i]));
    return out;
  }
  std::vector<std::string> raw_console() const {
    std::lock_guard lock(m_console_lock);
    return m_console;
  }
  bool printed(const std::string& text) const {
    for (const auto& l : console_since(0))
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // A console line as a user reads it: without ANSI sequences, time stamp and indentation.
  static std::string plain(const std::string& line) {
    static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d{6}\] ?)");
    std::string text = std::regex_replace(corvel::testing::strip_ansi(line), stamp, "");
    const size_t b = text.find_first_not_of(" \t\n");
    const size_t e = text.find_last_not_of(" \t\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  }

  ManualClock clock;
  std::unique_ptr<Engine> engine;

 private:
  mutable std::mutex m_console_lock;  // guards m_console (the reader thread of a bus may print)
  std::vector<std::string> m_console;
  WatchToken m_watch = 0;
};

}  // namespace corvel::device::testing
