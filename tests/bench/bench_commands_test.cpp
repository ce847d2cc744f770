// The bench commands in an engine with the CAN plug-in: the demo's own bus, its devices heard as
// `can_rx`, the user's can/0 left alone, and the console's texts for bad lines.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "bench/bench_plugin.h"
#include "can/can_bus.h"
#include "can/can_plugin.h"
#include "can/signals.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "support/process.h"

namespace corvel::bench {
namespace {

// Builds an engine whose settings file lives in a fresh temporary directory, writes the given
// profile entries, then adds the CAN plug-in and the bench plug-in in that order and sets the
// lifecycle to PreBoot. Tests drive it only through `line`. They observe it through the captured
// `console` lines and through `heard_from_module`, which counts `can_rx` frames from can/1 whose
// identifier's low byte is 208.
class BenchEngine {
 public:
  // `profile` entries (section, key, value) stand for what a user saved before.
  explicit BenchEngine(
      std::vector<std::tuple<std::string, std::string, std::string>> profile = {}) {
    EngineConfig config;
    config.settings_file = m_dir.path() + "/Corvel.cfg";
    engine = std::make_unique<Engine>(std::move(config));
    // The profile is written before either plug-in is added, so it is already in the settings when
    // they are added, like a profile saved by an earlier run.
    for (const auto& [section, key, value] : profile)
      engine->settings().write_persistent(section, key, Value(value));
    engine->add_plugin(can::make_can_plugin());
    engine->add_plugin(make_bench_plugin());
    engine->set_engine_lifecycle(EngineLifecycle::PreBoot);
    // Connection attempts print from their own thread.
    engine->console_channel().watch([this](std::string_view text) {
      // The watcher may run on a connection thread while the test reads `console`, so every access
      // to `console` takes this lock.
      std::lock_guard lock(m_console_lock);
      // ANSI colour codes are stripped so `console_has` can match plain text.
      console.push_back(corvel::testing::strip_ansi(std::string(text)));
    });
    m_rx = engine->listen(can::can_rx, this,
                          [this](const std::string& origin, const canio::Message& frame) {
                            // The mask keeps the identifier's low byte, the source address: for
                            // example 0x18FEF1D0 & 0xFF is 0xD0, which is 208, the address the
                            // demo gives its hbridge device.
                            if (origin == "can/1" && (frame.arbitration_id & 0xFF) == 208)
                              ++heard_from_module;
                          });
  }
  ~BenchEngine() {
    // Every CAN service is shut down while the engine is still whole, so no connection thread
    // outlives the engine.
    for (const auto& service : engine->services("can")) service->service_shutdown(HookArgs{});
    // The listener is disconnected before the engine it was registered with is destroyed.
    m_rx = {};
    engine.reset();
  }
  void line(const std::string& text) {
    engine->console("." + text + "\n");
    // Drains the signal queue until `process_queue` reports nothing left, so handlers queued by
    // the command have run before the test looks at the console or the bus.
    while (engine->signals().process_queue()) {
    }
  }
  bool console_has(const std::string& text) const {
    std::lock_guard lock(m_console_lock);
    for (const auto& l : console)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::shared_ptr<can::CanBus> active() const {
    return std::dynamic_pointer_cast<can::CanBus>(engine->active_service("can"));
  }
  bool wait_for_module() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for at most five seconds and sleeps 1 ms only when the queue was empty, so queued
    // frames are handled without delay.
    while (heard_from_module == 0 && std::chrono::steady_clock::now() < deadline)
      if (!engine->signals().process_queue())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return heard_from_module > 0;
  }

  void clear_console() {
    std::lock_guard lock(m_console_lock);
    console.clear();
  }
  std::string last_line() const {
    std::lock_guard lock(m_console_lock);
    // The placeholder gives a failed expectation a readable message when nothing was printed.
    return console.empty() ? "(nothing)" : console.back();
  }

  corvel::testing::TempDir m_dir;
  std::unique_ptr<Engine> engine;
  mutable std::mutex m_console_lock;  // guards console
  std::vector<std::string> console;
  int heard_from_module = 0;

 private:
  SignalConnection m_rx;
};

TEST(BenchDemo, RunsOnABusOfItsOwnAndLeavesTheUsersAdapterAlone) {
  // The user's can/0 is stored as socketcan on can7, so the demo has to take another path and must
  // leave these two values unchanged.
  BenchEngine bench({{"can/0", "can_interface", "socketcan"}, {"can/0", "can_channel", "can7"}});
  bench.line("bench demo");
  auto bus = bench.active();
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->path(), "can/1");
  EXPECT_EQ(bus->attr<std::string>("can_interface"), "virtual");
  EXPECT_EQ(bus->attr<std::string>("can_channel"), "vcan0");
  EXPECT_TRUE(bus->wait_connected(std::chrono::seconds(10)));
  EXPECT_TRUE(bench.wait_for_module())
      << "the H-bridge module's frames reach the program as can_rx";
  EXPECT_TRUE(bench.console_has("Bench device 1: hbridge at 208 on vcan0"));
  EXPECT_TRUE(bench.console_has("Bench device 2: bootloader at 128 on vcan0"));
  EXPECT_TRUE(bench.console_has("CAN bus can/1 (virtual vcan0) started and selected"));

  // Flushes the settings before the raw values are read back, so a change written by the demo
  // would show here.
  bench.line("flush");
  const Settings& settings = bench.engine->settings();
  EXPECT_EQ(settings.read_raw("can/0", "can_interface"), "socketcan");
  EXPECT_EQ(settings.read_raw("can/0", "can_channel"), "can7");

  // Again: the same bus and the same two devices.
  bench.clear_console();
  bench.line("bench demo");
  EXPECT_EQ(bench.active(), bus);
  EXPECT_EQ(bench.engine->services("can").size(), 1u);
  EXPECT_TRUE(bench.console_has("(already there)"));
  bench.clear_console();
  bench.line("bench");
  EXPECT_TRUE(bench.console_has("1  hbridge         208  vcan0     running"));
  EXPECT_TRUE(bench.console_has("2  bootloader      128  vcan0     boot mode"));
  // No row numbered 3 proves that the repeated demo added no devices.
  EXPECT_FALSE(bench.console_has("    3  "));
}

// In the first engine, can/1 is saved with another adapter, so the demo passes over it to can/2.
// The second engine starts from a fresh temporary directory in which can/1 already holds the
// demo's own virtual vcan0, so it is reused.
TEST(BenchDemo, PassesOverPathsThatHoldAnotherAdapterAndReusesAnEarlierDemoBus) {
  {
    BenchEngine bench({{"can/1", "can_interface", "socketcan"}, {"can/1", "can_channel", "can0"}});
    bench.line("bench demo");
    ASSERT_TRUE(bench.active());
    EXPECT_EQ(bench.active()->path(), "can/2");
  }
  BenchEngine bench({{"can/1", "can_interface", "virtual"}, {"can/1", "can_channel", "vcan0"}});
  bench.line("bench demo");
  ASSERT_TRUE(bench.active());
  EXPECT_EQ(bench.active()->path(), "can/1");
}

TEST(BenchCommands, ReportBadLinesAndRefusals) {
  BenchEngine bench;
  struct Case {
    const char* line;
    const char* text;
  };
  // The cases run in order on one engine and build on each other. The `-c` line gives no address
  // yet gets 100, on another channel. The second `add node 100` on vcan0 collides with device 1. A
  // node offers only the fault `none`. Device 1 is removed last.
  const Case cases[] = {
      {"bench", "No bench devices"},
      {"bench add node 100", "Bench device 1: node at 100 on vcan0"},
      {"bench add node -c bench_c1", "Bench device 2: node at 100 on bench_c1"},
      {"bench add lamp", "Syntax error add: kind must be one of hbridge, bootloader, node"},
      {"bench add node 300", "value must not be greater than 253"},
      {"bench add node 100", "Address 100 on vcan0 is taken by device 1 (node)"},
      {"bench fault 1 bogus", "Syntax error fault: fault must be one of silent, busy"},
      {"bench fault 1 silent", "A node device has no fault 'silent'; it offers: none"},
      {"bench fault 1 none", "Bench device 1 runs normally"},
      {"bench remove 5", "No bench device 5"},
      {"bench remove 1", "Bench device 1 removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Clearing before each line lets `console_has` see only that line's output, and the last line
    // printed becomes the failure message.
    bench.clear_console();
    bench.line(c.line);
    EXPECT_TRUE(bench.console_has(c.text)) << bench.last_line();
  }
}

}  // namespace
}  // namespace corvel::bench
