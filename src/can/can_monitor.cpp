/*
 * Puts one bus's frames on the console, capped per second of the engine's clock. `create` pairs
 * the monitor with a one-second job. `on` clears the state, indexes the database and listens for
 * the bus's received frames and its reconnects. `follow_handle` then hangs a send tap on the
 * adapter handle. Frames from both sources go through `show`, which counts them against the
 * current window, and `off` undoes all of it. The header states the threading rule.
 */
#include "can/can_monitor.h"

#include <fmt/format.h>

#include <cmath>

#include "can/can_bus.h"
#include "can/frame_text.h"
#include "can/signals.h"
#include "candb/database.h"
#include "canio/bus.h"
#include "engine/engine.h"

namespace corvel::can {

namespace {

// Example: 0x18FEF1F9 and 0x18FEF100 both mask to 0x00FEF100.
constexpr uint32_t pgn_and_destination = 0x03FFFF00;  // data pages, PDU format, PDU specific

}  // namespace

std::shared_ptr<CanMonitor> CanMonitor::create(Engine& engine) {
  // Plain new, because the constructor is private and std::make_shared cannot reach it.
  std::shared_ptr<CanMonitor> monitor(new CanMonitor(engine));
  std::weak_ptr<CanMonitor> weak = monitor;
  // The job holds only a weak pointer, so the job the monitor owns does not keep the monitor
  // alive.
  monitor->m_job = std::make_shared<Job>(
      job_name,
      [weak] {
        if (auto alive = weak.lock()) alive->report_skipped();
      },
      1.0);
  return monitor;
}

CanMonitor::CanMonitor(Engine& engine) : m_engine(engine) {}

CanMonitor::~CanMonitor() {
  // The engine may be going: only the adapter handle, which this monitor holds itself, is touched.
  if (m_tapped) m_tapped->remove_send_tap(m_tap);
}

void CanMonitor::on(const std::shared_ptr<CanBus>& bus,
                    std::shared_ptr<const candb::Database> database) {
  // Turning on again first flushes the previous bus's pending summary and drops its listeners and
  // tap; off returns at once when already off.
  off();
  std::weak_ptr<CanMonitor> weak = weak_from_this();
  {
    std::lock_guard lock(m_lock);
    m_on = true;
    m_bus = bus;
    m_path = bus->path();
    m_channel = bus->attr<std::string>("can_channel");
    m_database = std::move(database);
    // The map holds pointers into the database's message vector, so it is rebuilt with each
    // database and cleared together with it; on equal masked keys emplace keeps the first message.
    m_by_pgn.clear();
    if (m_database)
      for (const auto& message : m_database->messages())
        if (message.is_extended())
          m_by_pgn.emplace(message.frame_id() & pgn_and_destination, &message);
    m_window_start = m_engine.clock().now();
    m_shown = 0;
    m_skipped = 0;
    // The lambdas capture the path by value, so they can filter without taking the lock.
    const std::string path = m_path;
    m_rx = m_engine.listen(can_rx, this,
                           [weak, path](const std::string& origin, const canio::Message& frame) {
                             // The signal carries every bus's frames; only this bus's origin gets
                             // through.
                             if (origin != path) return;
                             if (auto alive = weak.lock()) alive->show(frame);
                           });
    m_connect = m_engine.listen(
        can_connect, this,
        [weak, path](const std::string& origin, const std::string&, const std::string&, int64_t) {
          if (origin != path) return;
          if (auto alive = weak.lock()) alive->follow_handle();
        });
  }
  // Called after the lock is released, because follow_handle takes the lock itself and adds the
  // tap outside it; with the bus still closed no tap is added until can;connect.
  follow_handle();
  m_engine.schedule(m_job);
}

void CanMonitor::off() {
  std::shared_ptr<canio::Bus> tapped;
  uint64_t tap = 0;
  // Moved out of the members under the lock, so they end with this function, after the lock is
  // released.
  SignalConnection rx, connect;
  {
    std::lock_guard lock(m_lock);
    if (!m_on) return;
    // Writes the summary of the window now ending before the counters go.
    end_window_locked(m_engine.clock().now());
    m_on = false;
    m_bus.reset();
    m_path.clear();
    m_database.reset();
    m_by_pgn.clear();
    rx = std::move(m_rx);
    connect = std::move(m_connect);
    tapped = std::move(m_tapped);
    tap = m_tap;
  }
  // Outside the lock: a sending thread may be inside the tap, waiting for it.
  if (tapped) tapped->remove_send_tap(tap);
  m_engine.unschedule(m_job);
}

bool CanMonitor::is_on() const {
  std::lock_guard lock(m_lock);
  return m_on;
}

std::string CanMonitor::bus_path() const {
  std::lock_guard lock(m_lock);
  return m_path;
}

// Works in three steps: read the current handle and take the old tap under the lock, swap taps
// without it, then record the new tap under the lock again.
void CanMonitor::follow_handle() {
  std::shared_ptr<canio::Bus> handle;
  std::shared_ptr<canio::Bus> old;
  uint64_t old_tap = 0;
  {
    std::lock_guard lock(m_lock);
    auto bus = m_bus.lock();
    if (!m_on || !bus) return;
    handle = bus->bus();
    if (handle == m_tapped) return;
    old = std::move(m_tapped);
    old_tap = m_tap;
  }
  if (old) old->remove_send_tap(old_tap);
  // A closed bus has no handle; the old tap is already gone.
  if (!handle) return;
  std::weak_ptr<CanMonitor> weak = weak_from_this();
  const uint64_t tap = handle->add_send_tap([weak](const canio::Message& frame) {
    if (auto alive = weak.lock()) alive->show(frame);
  });
  std::lock_guard lock(m_lock);
  // Rechecked because off, or a concurrent call, may have run while the lock was free.
  if (m_on && !m_tapped) {
    m_tapped = handle;
    m_tap = tap;
    return;
  }
  // Turned off, or another call tapped first, meanwhile.
  handle->remove_send_tap(tap);
}

void CanMonitor::show(const canio::Message& frame) {
  std::lock_guard lock(m_lock);
  if (!m_on) return;
  const auto now = m_engine.clock().now();
  // Checked before counting, so the first frame after the second ends opens the new window.
  if (now - m_window_start >= 1.0) end_window_locked(now);
  // Example: with 50 lines a second, the 51st frame within one window only raises m_skipped.
  if (m_shown >= lines_per_second) {
    ++m_skipped;
    return;
  }
  ++m_shown;
  m_engine.console_channel().send(line_locked(frame));
}

// Lets the summary appear when no frame arrives after a flood to close the window through show.
void CanMonitor::report_skipped() {
  std::lock_guard lock(m_lock);
  const auto now = m_engine.clock().now();
  if (m_on && now - m_window_start >= 1.0) end_window_locked(now);
}

// Callers hold m_lock. The new window starts at now, not one second after the old start.
void CanMonitor::end_window_locked(double now) {
  if (m_skipped > 0)
    m_engine.console_channel().send(
        fmt::format("[yellow]{} frames not shown (the monitor shows at most {} a second)",
                    m_skipped, lines_per_second));
  m_window_start = now;
  m_shown = 0;
  m_skipped = 0;
}

std::string CanMonitor::line_locked(const canio::Message& frame) const {
  std::string line = "[raw]" + candump_line(frame, m_channel);
  // Remote and error frames carry no data to decode.
  if (!m_database || frame.is_remote_frame || frame.is_error_frame) return line + "[/raw]";
  const candb::Message* message = m_database->find_message_by_id(frame.arbitration_id);
  // An identifier match with the other frame format is discarded.
  if (message && message->is_extended() != frame.is_extended_id) message = nullptr;
  // Fallback for extended frames: a module at another source address or priority still matches by
  // PGN and destination.
  if (!message && frame.is_extended_id) {
    auto it = m_by_pgn.find(frame.arbitration_id & pgn_and_destination);
    if (it != m_by_pgn.end()) message = it->second;
  }
  if (!message) return line + "[/raw]";
  line += "  " + message->name() + ":";
  // A frame shorter than its message is not decoded; the lengths are shown instead.
  if (frame.dlc < message->length())
    return line + fmt::format(" {} bytes, {} expected[/raw]", frame.dlc, message->length());
  const auto values = message->decode(frame.payload());
  const auto& signals = message->signals();
  for (std::size_t i = 0; i < signals.size() && i < values.size(); ++i) {
    // Values that decode gives as NaN are left out of the line.
    if (std::isnan(values[i])) continue;
    line += fmt::format(" {}={:g}", signals[i].name(), values[i]);
    if (!signals[i].unit().empty()) line += " " + signals[i].unit();
  }
  return line + "[/raw]";
}

}  // namespace corvel::can
