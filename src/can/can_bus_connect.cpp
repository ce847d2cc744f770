// CanBus: opening and closing the connection. Attempts run on registered threads of their own, so
// the console and the GUI never wait on a peer; a connection the adapter loses is closed (and
// reopened when the user asked for retries) on a thread of its own too.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>

#include "can/can_bus.h"
#include "can/errors.h"
#include "can/signals.h"
#include "canio/canio.h"
#include "engine/engine.h"

namespace corvel::can {

namespace {

// Pause between two connection attempts of one open.
constexpr std::chrono::milliseconds retry_pause{200};

// Sleeps `pause` unless stopped first; false when stopped.
bool pause_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause) {
  // The mutex and condition variable are local, so only the stop token can wake the wait early.
  // The predicate is always false, so the wait returns false both on timeout and on a stop
  // request. The final check tells the two cases apart.
  std::mutex lock;
  std::condition_variable_any cv;
  std::unique_lock hold(lock);
  return !cv.wait_for(hold, stop, pause, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

bool CanBus::is_open() const {
  std::lock_guard lock(m_bus_lock);
  return m_bus != nullptr;
}

bool CanBus::connecting() const {
  std::lock_guard lock(m_connect_lock);
  // m_attempt is nonzero only while a connector thread's attempt is the current one.
  return m_attempt != 0;
}

std::shared_ptr<canio::Bus> CanBus::bus() const {
  std::lock_guard lock(m_bus_lock);
  return m_bus;
}

void CanBus::set_max_tries(int tries) { m_max_tries.store(std::max(1, tries)); }

void CanBus::open_can() {
  std::lock_guard connecting(m_connect_lock);
  // This returns at once and never blocks the caller. A call while ending, while an attempt is
  // running or while the bus is open does nothing.
  if (m_ending || m_attempt != 0 || is_open()) return;
  m_busload.store(0.0);
  m_msgrate.store(0);
  // The settings are captured when the call is made, so changes made during the attempts apply
  // only to the next open.
  Target target{++m_attempts_started, attr<std::string>("can_interface"), attr<std::string>("can_channel"),
                attr<int64_t>("bitrate"), std::max(1, m_max_tries.load())};
  m_attempt = target.attempt;
  // A unique name: a cancelled attempt may still be winding down under the previous one.
  m_connector = m_engine.threaded([this, target](std::stop_token stop) { run_attempts(stop, target); },
                                  fmt::format("CAN connect {}:{}", path(), target.attempt));
}

// The wait ends when the attempt finishes or is cancelled, or when the timeout passes. It returns
// false on timeout even if the attempt later succeeds.
bool CanBus::wait_connected(std::chrono::duration<double> timeout) {
  std::unique_lock lock(m_connect_lock);
  m_connect_cv.wait_for(lock, timeout, [&] { return m_attempt == 0; });
  return is_open();
}

void CanBus::run_attempts(std::stop_token stop, const Target& target) {
  Channel& console = m_engine.console_channel();
  std::unique_ptr<canio::Bus> opened;
  std::string reason;
  // The stop token is checked before each try and passed into open_bus, so a close can cut a slow
  // try short.
  for (int attempt = 1; attempt <= target.tries && !opened && !stop.stop_requested(); ++attempt) {
    if (attempt > 1 && !pause_unless_stopped(stop, retry_pause)) break;
    console.send(m_engine.translate(
        fmt::format("Connecting to {} {} (try {} of {})", target.interface, target.channel, attempt, target.tries)));
    try {
      opened = canio::open_bus(target.interface, target.channel, static_cast<long>(target.bitrate), stop);
    } catch (const canio::CanError& e) {
      reason = e.what();
      m_engine.log().debug("Connection attempt {} of {} to {}.{} failed: {}", attempt, target.tries,
                           target.interface, target.channel, reason);
    }
  }

  std::lock_guard connecting(m_connect_lock);
  // A close during the attempts resets m_attempt or requests a stop. A later open may also hold a
  // newer number. In any of these cases this result is unwanted, and only the current attempt
  // clears m_attempt.
  const bool wanted = m_attempt == target.attempt && !stop.stop_requested();
  if (m_attempt == target.attempt) m_attempt = 0;
  if (!wanted) {  // cancelled: no signal, no report
    // A bus opened after cancellation is shut down at once and never published.
    if (opened) opened->shutdown();
  } else if (!opened) {
    emit(statusmsg, m_engine.translate(texts::could_not_connect(target.interface, target.channel)));
    m_engine.log().error("Could not connect to {}.{}: {}", target.interface, target.channel, reason);
    console.send("[red]" + m_engine.translate(texts::could_not_connect(target.interface, target.channel)) +
                 ": " + reason);
  } else {
    // This runs with m_connect_lock still held, so no close can slip in between the attempt ending
    // and the bus being installed.
    install_locked(std::move(opened), target);
  }
  // This wakes wait_connected on every outcome, including cancellation.
  m_connect_cv.notify_all();
}

void CanBus::install_locked(std::unique_ptr<canio::Bus> opened, const Target& target) {
  std::shared_ptr<canio::Bus> bus(std::move(opened));
  m_frames.store(0);
  m_bits.store(0);
  Engine& engine = m_engine;
  const std::string where = "CAN reader " + path();
  uint64_t generation;
  {
    std::lock_guard lock(m_bus_lock);
    // Each installed connection gets a new generation number. The loss callback carries it, so a
    // loss reported by an old reader cannot close a newer connection.
    generation = ++m_generation;
  }
  auto notifier = std::make_unique<canio::Notifier>(
      *bus,
      std::vector<canio::Notifier::Listener>{
          [this, info = bus->channel_info()](const canio::Message& frame) { receive(frame, info); }},
      [&engine, where](std::exception_ptr error, const std::string& what) {
        engine.report_unhandled(error, where + ": " + what);
      },
      canio::Notifier::default_timeout,
      [this, generation](canio::Bus&, std::exception_ptr) { connection_lost(generation); });
  {
    std::lock_guard lock(m_bus_lock);
    m_bus = std::move(bus);
    m_notifier = std::move(notifier);
    m_open_interface = target.interface;
    m_open_channel = target.channel;
    m_open_bitrate = target.bitrate;
  }
  auto scheduled = m_engine.schedule(m_status_job);
  if (scheduled != m_status_job)
    m_engine.log().warn("Status job {} of {} not scheduled", m_status_job_name, path());
  emit(can_connect, target.interface, target.channel, target.bitrate);
}

void CanBus::close_can() {
  std::lock_guard connecting(m_connect_lock);
  close_locked(std::nullopt);
}

void CanBus::close_locked(std::optional<uint64_t> only_generation) {
  // A plain close, with no generation given, also cancels a running attempt. A close for a lost
  // connection leaves a pending reconnect alone.
  if (m_attempt != 0 && !only_generation) {
    m_connector->request_stop();  // it notices under m_connect_lock and emits nothing
    m_attempt = 0;
    m_connect_cv.notify_all();
  }
  std::unique_ptr<canio::Notifier> notifier;
  std::shared_ptr<canio::Bus> bus;
  std::string interface, channel;
  {
    std::lock_guard lock(m_bus_lock);
    // This returns when the bus is closed, or when a generation was given and a newer connection
    // has replaced it.
    if (!m_bus || (only_generation && *only_generation != m_generation)) return;
    notifier = std::move(m_notifier);
    bus = std::move(m_bus);
    interface = m_open_interface;
    channel = m_open_channel;
  }
  notifier->stop();
  bus->shutdown();
  m_engine.unschedule(m_status_job);
  m_busload.store(0.0);
  m_msgrate.store(0);
  emit(can_disconnect, interface, channel);
}

// On the reader thread, which must not wait for itself: the closing goes to a thread of its own.
void CanBus::connection_lost(uint64_t generation) {
  // The thread name includes the generation, so two losses in a row get distinct threads. Finished
  // handler threads are pruned each time a new one is added.
  auto handler = m_engine.threaded([this, generation](std::stop_token) { close_lost(generation); },
                                   fmt::format("CAN closing {}:{}", path(), generation));
  std::lock_guard lock(m_lost_lock);
  std::erase_if(m_lost_handlers, [](const ThreadPtr& t) { return !t->alive(); });
  m_lost_handlers.push_back(std::move(handler));
}

void CanBus::close_lost(uint64_t generation) {
  {
    std::lock_guard connecting(m_connect_lock);
    std::shared_ptr<canio::Bus> lost;
    std::string interface, channel;
    {
      std::lock_guard lock(m_bus_lock);
      // The lost connection is copied rather than moved, so that close_locked can still find and
      // close it.
      if (!m_bus || m_generation != generation) return;  // closed or replaced meanwhile
      lost = m_bus;
      interface = m_open_interface;
      channel = m_open_channel;
    }
    const std::string reason = lost->status_text().value_or(canio::texts::connection_closed);
    m_engine.log().warn("CAN connection {} {} lost: {}", interface, channel, reason);
    // The status is taken while the bus is still installed, so the last can_status carries the
    // adapter's reason.
    update_can_status();  // the last status says why
    close_locked(generation);
    // A reconnect happens only when the user allowed more than one try or asked to connect at
    // startup, and never while ending.
    if (m_ending || !(m_max_tries.load() > 1 || attr<bool>("connect_at_startup"))) return;
  }
  // open_can is called only after m_connect_lock is released, because it takes that non-recursive
  // mutex itself.
  open_can();
}

}  // namespace corvel::can
