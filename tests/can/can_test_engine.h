#pragma once
// An engine for the CAN service tests: the CAN plug-in taken to the Register stage, a manual
// clock for the status job, a temporary profile, the console channel captured, and recorders for
// the service's signals. The engine is never run: tests deliver queued signals with deliver().
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "can/can_bus.h"
#include "can/can_plugin.h"
#include "can/signals.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "support/process.h"

namespace corvel::can::testing {

struct Connect {
  std::string origin, interface, channel;
  int64_t bitrate;
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  std::string origin, interface, channel;
  bool operator==(const Disconnect&) const = default;
};
struct Status {
  std::string origin;
  double load;
  int64_t rate;
  std::string text;
};

class CanTestEngine {
public:
  // `stored_interface` is the driver the profile holds for can/0 (empty: none stored).
  explicit CanTestEngine(const std::string& stored_interface = "virtual") {
    EngineConfig config;
    config.settings_file = m_dir.path() + "/Corvel.cfg";
    config.clock = &clock;
    engine = std::make_unique<Engine>(std::move(config));
    // Profiles of real users hold their own driver; the tests start from one that works here.
    if (!stored_interface.empty())
      for (const char* path : {"can/0", "can/1", "can/12"}) {
        const bool first = std::string(path) == "can/0";
        engine->settings().write_persistent(path, "can_interface", Value(first ? stored_interface : "virtual"));
        engine->settings().write_persistent(path, "can_channel", Value("vcan0"));
      }
    engine->add_plugin(make_can_plugin());
    // PreBoot: the plug-in's commands and the built-in ones (set, …); no threads start yet.
    engine->set_engine_lifecycle(EngineLifecycle::PreBoot);
    engine->console_channel().watch([this](std::string_view text) { console.emplace_back(text); });
    listening.push_back(engine->listen(can_connect, this,
                                       [this](const std::string& o, const std::string& i, const std::string& c,
                                              int64_t b) { connects.push_back({o, i, c, b}); }));
    listening.push_back(engine->listen(can_disconnect, this,
                                       [this](const std::string& o, const std::string& i, const std::string& c) {
                                         disconnects.push_back({o, i, c});
                                       }));
    listening.push_back(engine->listen(
        can_status, this,
        [this](const std::string& o, double l, int64_t r, const std::string& t) { statuses.push_back({o, l, r, t}); }));
    listening.push_back(
        engine->listen(statusmsg, this, [this](const std::string&, const std::string& t) { messages.push_back(t); }));
    listening.push_back(
        engine->listen(can_rx, this, [this](const std::string&, const canio::Message& m) { frames.push_back(m); }));
    deliver();
  }
  ~CanTestEngine() {
    // Close every bus before the engine goes, as the program's shutdown does.
    for (const auto& service : engine->services("can")) service->service_shutdown(HookArgs{});
    listening.clear();
    engine.reset();
  }

  // Runs a line without echo.
  void line(const std::string& text) {
    engine->console("." + text + "\n");
    deliver();
  }
  void deliver() {
    while (engine->signals().process_queue()) {
    }
  }
  // Delivers signals until `count` frames have arrived or five seconds have passed.
  bool wait_for_frames(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (!engine->signals().process_queue()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return frames.size() >= count;
  }
  std::shared_ptr<CanBus> bus(const std::string& path) const {
    for (const auto& s : engine->services("can"))
      if (s->path() == path) return std::dynamic_pointer_cast<CanBus>(s);
    return nullptr;
  }
  std::shared_ptr<CanBus> active() const { return std::dynamic_pointer_cast<CanBus>(engine->active_service("can")); }
  bool console_has(const std::string& text) const {
    for (const auto& l : console)
      if (corvel::testing::strip_ansi(l).find(text) != std::string::npos) return true;
    return false;
  }

  corvel::testing::TempDir m_dir;
  ManualClock clock;
  std::unique_ptr<Engine> engine;
  std::vector<std::string> console;
  std::vector<Connect> connects;
  std::vector<Disconnect> disconnects;
  std::vector<Status> statuses;
  std::vector<std::string> messages;
  std::vector<canio::Message> frames;
  std::vector<SignalConnection> listening;
};

inline canio::Message frame(uint32_t id, bool extended, uint8_t dlc) {
  canio::Message m;
  m.arbitration_id = id;
  m.is_extended_id = extended;
  m.dlc = dlc;
  for (uint8_t i = 0; i < dlc; ++i) m.data[i] = static_cast<uint8_t>(i + 1);
  return m;
}

}  // namespace corvel::can::testing
