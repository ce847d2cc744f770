#pragma once
// An in-process bench for the loader service: a real engine booted with the CAN, J1939 and loader
// plug-ins (its scheduler thread delivers signals and runs jobs, as in console mode), a virtual CAN
// channel of its own with the CAN bus connected, simulated devices on that channel, and records of
// the console lines and the loader's signals. Waits end on the awaited line or signal (a handshake)
// and fail after a generous limit.
#include <chrono>
#include <condition_variable>
#include <optional>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "canio/message.h"
#include "engine/engine.h"
#include "ravuzo/command.h"
#include "ravuzo/service/ravuzo_service.h"
#include "sim/sim_boot_loader.h"
#include "sim/sim_host.h"
#include "support/process.h"

namespace corvel::ravuzo::test {

struct Progress {
  int64_t value;
  std::string text;
  bool operator==(const Progress&) const = default;
};

struct Answer {
  int64_t address;
  RAVuzoCommand command;
  std::vector<uint8_t> payload;
};

// Waits of the programming sequence short enough for failure paths to run in moments.
SequenceTimes quick_times();

class LoaderBench {
public:
  // `channel` names the virtual CAN channel of the devices; `connect` opens the bus at once. The
  // engine's CAN bus opens that channel too, unless `interface` and `can_channel` name another
  // way to reach it (socketcand through a SocketcandBridge).
  explicit LoaderBench(const std::string& channel, bool connect = true, const std::string& interface = "virtual",
                       const std::string& can_channel = "");
  ~LoaderBench();
  LoaderBench(const LoaderBench&) = delete;
  LoaderBench& operator=(const LoaderBench&) = delete;

  Engine& engine() { return *m_engine; }
  RAVuzoService& service() { return *m_service; }
  sim::SimHost& host() { return *m_host; }
  const std::string& channel() const { return m_channel; }
  const std::string& folder() const { return m_dir.path(); }

  // A simulated boot loader at `address` that starts its application quickly after a jump.
  std::shared_ptr<sim::SimBootLoader> add_boot_loader(uint8_t address, sim::AppCheck check = sim::AppCheck::image);

  // Runs a console line without echo.
  void line(const std::string& text);
  void connect();
  void disconnect();

  // Waits until `done` holds (checked, under the records' lock, whenever a line or signal is
  // recorded); false after `seconds`.
  bool wait(const std::function<bool()>& done, double seconds = 20);
  // Waits until `times` console lines contain `text`.
  bool wait_for_line(const std::string& text, std::size_t times = 1, double seconds = 20);

  // Waits until a `ravuzo;progress` equal to `last` has been delivered. Signals come after the
  // line the sequence prints with them, so a test that saw the line waits here for the signal.
  bool wait_for_progress(const Progress& last, double seconds = 20);
  // Waits until `count` `ravuzo;rx` answers have been delivered (they follow the printed line).
  bool wait_for_answers(std::size_t count, double seconds = 20);

  std::vector<std::string> lines() const;
  // When the first console line containing `text` came (steady clock); nothing when none did.
  std::optional<std::chrono::steady_clock::time_point> line_time(const std::string& text) const;
  std::size_t count(const std::string& text) const;
  bool has(const std::string& text) const { return count(text) > 0; }
  std::vector<Progress> progress() const;
  std::vector<Answer> answers() const;
  std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> scan_results() const;

private:
  void record(const std::function<void()>& change);

  corvel::testing::TempDir m_dir;
  std::string m_channel;
  std::unique_ptr<Engine> m_engine;
  std::shared_ptr<RAVuzoService> m_service;
  std::unique_ptr<sim::SimHost> m_host;

  mutable std::mutex m_mutex;  // guards the records below
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  std::vector<std::chrono::steady_clock::time_point> m_line_times;
  std::vector<Progress> m_progress;
  std::vector<Answer> m_answers;
  std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> m_scan;
  int m_connects = 0;
  int m_disconnects = 0;
  std::vector<SignalConnection> m_listening;
};

}  // namespace corvel::ravuzo::test
