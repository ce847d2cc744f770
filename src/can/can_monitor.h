#pragma once
// CanMonitor: `can monitor on|off` — the traffic of one bus on the console in candump's log-line
// form (frame_text.h), received frames (`can_rx` of that bus) and sent ones (the adapter's send
// taps, so the J1939 service's, the loader's and periodic frames show too), optionally with the
// decoded signals of the messages a DBC file knows beside them.
//
// A flood never stalls the console: at most `lines_per_second` frame lines a second; the frames
// beyond are counted and a summary line says how many were left out ("<n> frames not shown …"),
// once that second is over (a one-second job writes it when the flood has stopped). Seconds are
// the engine's clock, so tests move them by hand.
//
// The monitor follows its bus by path: when the bus reconnects (a new adapter handle), the send tap
// moves to the new handle at the bus's `can;connect`.
//
// Threads: on/off/show may be called from any thread; received frames come on the signal thread,
// sent frames on whichever thread sends. One lock guards the state; it is never held while a send
// tap is added or removed, so a sending thread inside the tap cannot deadlock with `off`.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "canio/message.h"
#include "engine/scheduler.h"
#include "engine/signals.h"

namespace corvel {
class Engine;
}

namespace corvel::canio {
class Bus;
}

namespace corvel::candb {
class Database;
class Message;
}  // namespace corvel::candb

namespace corvel::can {

class CanBus;

class CanMonitor : public std::enable_shared_from_this<CanMonitor> {
 public:
  static constexpr int lines_per_second = 50;
  static constexpr const char* job_name = "canmonitor";

  static std::shared_ptr<CanMonitor> create(Engine& engine);
  ~CanMonitor();

  // Shows the traffic of `bus` from now on (another bus's stops); `database` (may be empty)
  // decodes the frames of the messages it knows.
  void on(const std::shared_ptr<CanBus>& bus, std::shared_ptr<const candb::Database> database);
  void off();
  bool is_on() const;
  // The path of the bus shown ("" when off).
  std::string bus_path() const;

  // One frame of the bus: its line, unless this second's lines are used up.
  void show(const canio::Message& frame);
  // Writes the summary of the frames left out once their second is over.
  void report_skipped();

 private:
  explicit CanMonitor(Engine& engine);

  // Moves the send tap to the bus's current handle (none while closed).
  void follow_handle();
  std::string line_locked(const canio::Message& frame) const;
  void end_window_locked(double now);

  Engine& m_engine;
  JobPtr m_job;

  mutable std::mutex m_lock;  // guards every member below
  bool m_on = false;
  std::weak_ptr<CanBus> m_bus;
  std::string m_path;
  std::string m_channel;  // for frames that carry none
  std::shared_ptr<const candb::Database> m_database;
  // The database's extended messages by PGN and destination (no priority, no source address), so
  // a module's messages are known whatever address it sits at.
  std::unordered_map<uint32_t, const candb::Message*> m_by_pgn;
  SignalConnection m_rx;
  SignalConnection m_connect;
  std::shared_ptr<canio::Bus> m_tapped;
  uint64_t m_tap = 0;
  double m_window_start = 0.0;  // on the engine's clock
  int m_shown = 0;
  int64_t m_skipped = 0;
};

}  // namespace corvel::can
