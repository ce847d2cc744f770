/*
 * Builds the in-process loader bench and records what it produces. The constructor writes the CAN
 * settings into a temporary config, adds the three plug-ins, subscribes recorders to the console
 * and the loader signals, and boots the engine. It then fetches the loader service and starts the
 * simulated host. Each recorder goes through record, which changes the shared vectors and counters
 * under m_mutex and then notifies m_changed. wait blocks on m_changed, so connect, disconnect and
 * the wait_for helpers recheck their condition on every recorded change, and the accessors copy
 * records out under the same lock.
 */
#include "loader_bench.h"

#include <algorithm>

#include <chrono>

#include "engine/settings.h"

#include "can/can_plugin.h"
#include "can/signals.h"
#include "j1939/service/j1939_plugin.h"
#include "ravuzo/service/ravuzo_plugin.h"
#include "ravuzo/service/signals.h"

namespace corvel::ravuzo::test {

// Each wait is in seconds and short enough for the tests to reach timeouts quickly; version_delay
// is how long after the claim the version request goes out.
SequenceTimes quick_times() {
  SequenceTimes t;
  t.erase = 1.0;
  t.chunk = 1.0;
  t.claim = 3.0;
  t.version_delay = 0.05;
  t.version = 1.0;
  return t;
}

LoaderBench::LoaderBench(const std::string& channel, bool connect, const std::string& interface,
                         const std::string& can_channel)
    : m_channel(channel) {
  EngineConfig config;
  config.settings_file = m_dir.path() + "/Corvel.cfg";
  config.ansi = false;
  m_engine = std::make_unique<Engine>(std::move(config));
  m_engine->settings().write_persistent("can/0", "can_interface", Value(interface));
  // An empty can_channel falls back to the devices' channel, so the engine's bus and the simulated
  // boot loaders share one virtual channel.
  m_engine->settings().write_persistent("can/0", "can_channel", Value(can_channel.empty() ? channel : can_channel));
  m_engine->add_plugin(can::make_can_plugin());
  m_engine->add_plugin(j1939::make_j1939_plugin());
  m_engine->add_plugin(make_ravuzo_plugin());
  m_engine->console_channel().watch([this](std::string_view text) {
    record([&] {
      // The line and its time are pushed in one locked step, so m_lines and m_line_times keep
      // equal lengths and matching indexes, which line_time relies on.
      m_lines.emplace_back(corvel::testing::strip_ansi(std::string(text)));
      m_line_times.push_back(std::chrono::steady_clock::now());
    });
  });
  m_listening.push_back(m_engine->listen(ravuzo_progress, this, [this](const std::string&, int64_t v, const std::string& t) {
    record([&] { m_progress.push_back({v, t}); });
  }));
  m_listening.push_back(m_engine->listen(
      ravuzo_rx, this, [this](const std::string&, int64_t a, RAVuzoCommand c, const std::vector<uint8_t>& p) {
        record([&] { m_answers.push_back({a, c, p}); });
      }));
  m_listening.push_back(m_engine->listen(ravuzo_scan_result, this,
                                         [this](const std::string&, int64_t a, const ProtocolVersion& v) {
                                           record([&] { m_scan.push_back({a, v}); });
                                         }));
  m_engine->set_engine_lifecycle(EngineLifecycle::Boot);  // the scheduler thread runs from here
  // Added after the service's own listeners, so these run after the service has taken the change.
  m_listening.push_back(m_engine->listen(can::can_connect, this,
                                         [this](const std::string&, const std::string&, const std::string&,
                                                int64_t) { record([&] { ++m_connects; }); }));
  m_listening.push_back(m_engine->listen(
      can::can_disconnect, this,
      [this](const std::string&, const std::string&, const std::string&) { record([&] { ++m_disconnects; }); }));
  m_service = std::dynamic_pointer_cast<RAVuzoService>(m_engine->active_service("ravuzo"));
  // Set before any command runs, so every sequence in the bench uses the quick times.
  m_service->set_sequence_times(quick_times());
  m_host = std::make_unique<sim::SimHost>(channel);
  if (connect) this->connect();
}

LoaderBench::~LoaderBench() {
  m_engine->request_shutdown();
  // Clearing m_listening drops the signal connections after shutdown is requested and before the
  // host stops.
  m_listening.clear();
  m_host->stop();
}

std::shared_ptr<sim::SimBootLoader> LoaderBench::add_boot_loader(uint8_t address, sim::AppCheck check) {
  auto device = std::make_shared<sim::SimBootLoader>("boot" + std::to_string(address),
                                                     sim::BootLoaderConfig{.address = address, .app_check = check});
  device->set_start_delay(0.02);
  m_host->add(device);
  m_host->call([] {});  // started before the test goes on
  return device;
}

void LoaderBench::line(const std::string& text) { m_engine->console("." + text + "\n"); }

void LoaderBench::connect() {
  int before = 0;
  {
    std::lock_guard lock(m_mutex);
    // The count is read before the start line is sent, so an earlier connect is not mistaken for
    // this one; the wait needs a strictly higher count.
    before = m_connects;
  }
  line("can0 start");
  wait([&] { return m_connects > before; });
}

void LoaderBench::disconnect() {
  int before = 0;
  {
    std::lock_guard lock(m_mutex);
    before = m_disconnects;
  }
  line("can0 stop");
  wait([&] { return m_disconnects > before; });
}

void LoaderBench::record(const std::function<void()>& change) {
  {
    std::lock_guard lock(m_mutex);
    change();
  }
  // Notifying after the lock is released lets a woken waiter take m_mutex at once.
  m_changed.notify_all();
}

bool LoaderBench::wait(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock lock(m_mutex);
  // The predicate is checked first and then on each notify, always with m_mutex held, so it must
  // read the records directly; calling a locking accessor such as has inside it would deadlock. At
  // the deadline the result is the predicate's last value.
  return m_changed.wait_until(lock, deadline, done);
}

bool LoaderBench::wait_for_progress(const Progress& last, double seconds) {
  // The defaulted equality needs both value and text to match; a match anywhere in the history
  // counts, not only the latest signal.
  return wait([&] { return std::find(m_progress.begin(), m_progress.end(), last) != m_progress.end(); }, seconds);
}

bool LoaderBench::wait_for_answers(std::size_t count, double seconds) {
  return wait([&] { return m_answers.size() >= count; }, seconds);
}

bool LoaderBench::wait_for_line(const std::string& text, std::size_t times, double seconds) {
  return wait(
      [&] {
        std::size_t n = 0;
        // Lines are counted, not occurrences: with times 2, one line holding text twice is not
        // enough.
        for (const auto& l : m_lines)
          if (l.find(text) != std::string::npos) ++n;
        return n >= times;
      },
      seconds);
}

std::vector<std::string> LoaderBench::lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

std::optional<std::chrono::steady_clock::time_point> LoaderBench::line_time(const std::string& text) const {
  std::lock_guard lock(m_mutex);
  for (std::size_t i = 0; i < m_lines.size(); ++i)
    if (m_lines[i].find(text) != std::string::npos) return m_line_times[i];
  return std::nullopt;
}

std::size_t LoaderBench::count(const std::string& text) const {
  std::lock_guard lock(m_mutex);
  std::size_t n = 0;
  for (const auto& l : m_lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

std::vector<Progress> LoaderBench::progress() const {
  std::lock_guard lock(m_mutex);
  return m_progress;
}

std::vector<Answer> LoaderBench::answers() const {
  std::lock_guard lock(m_mutex);
  return m_answers;
}

std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> LoaderBench::scan_results() const {
  std::lock_guard lock(m_mutex);
  // Each entry holds the answering address and the protocol version from the scan signal, for
  // example {17, {1, 2}}.
  return m_scan;
}

}  // namespace corvel::ravuzo::test
