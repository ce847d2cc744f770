/*
 * Implements CanBus, one CAN adapter connection held as an engine service. create builds the bus
 * and enters it in the engine's context map, and the constructor registers its settings sheet.
 * open_can publishes the adapter handle and a reader notifier under m_bus_lock, then schedules the
 * once-a-second status job. The reader thread feeds receive, which counts frames and bits, writes
 * to a running trace and emits can_rx. update_can_status takes those counters and turns them into
 * bus load and rate.
 */
#include "can/can_bus.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "can/errors.h"
#include "can/signals.h"
#include "canio/canio.h"
#include "canio/trace/errors.h"
#include "canio/trace/trace_writer.h"
#include "engine/engine.h"

namespace corvel::can {

namespace {

// Pause between two connection attempts of one open.
constexpr std::chrono::milliseconds retry_pause{200};

// The first bus of the engine keeps the name users know from the job list; later ones are told
// apart by their path.
std::string status_job_name_for(Engine& engine, const std::string& path) {
  // Scans the buses already in the domain. If any of them holds the plain name, this one gets
  // "canstatus:<path>". For example, with can/0 already holding "canstatus", can/1 gets
  // "canstatus:can/1".
  for (const auto& service : engine.services("can"))
    if (auto* other = dynamic_cast<CanBus*>(service.get());
        other && other->status_job_name() == CanBus::first_status_job)
      return std::string(CanBus::first_status_job) + ":" + path;
  return CanBus::first_status_job;
}

}  // namespace

std::shared_ptr<CanBus> CanBus::create(Engine& engine, const std::string& path,
                                       std::optional<std::string> registered_path) {
  // The bus must already be owned by a shared_ptr before the engine can keep it as a context.
  // Adding it to the "can" domain is left to the caller.
  auto bus = std::make_shared<CanBus>(engine, path, std::move(registered_path));
  engine.register_as_context(bus);
  return bus;
}

CanBus::CanBus(Engine& engine, std::string path, std::optional<std::string> registered_path)
    : Service(engine, std::move(path), std::move(registered_path)),
      m_status_job_name(status_job_name_for(engine, m_path)) {
  // The job captures this and calls update_can_status every 1.0 s on the main job thread. It is
  // scheduled only while the bus is open.
  m_status_job = std::make_shared<Job>(m_status_job_name, [this] { update_can_status(); }, 1.0,
                                       std::nullopt, JobThread::Main);

  // The static driver list is copied into Values for the combo box. The interface choice defaults
  // to "pcan".
  std::vector<Value> drivers(supported_interfaces().begin(), supported_interfaces().end());
  engine.register_choices(
      "can-interface",
      {choice(this, "can_interface")
           .text("pcan")
           .style(ChoiceStyle::ComboSmall)
           .choices(drivers)
           .label("Interface driver")
           .tip("Driver name")
           .page("CAN")
           .section("Interface"),
       choice(this, "can_channel")
           .text("PCAN_USBBUS1")
           .style(ChoiceStyle::Combo)
           .choices_from([this] {
             // This is evaluated each time the choices are asked for, so the channel list follows
             // whatever interface is set at that moment.
             auto names = available_channels();
             return std::vector<Value>(names.begin(), names.end());
           })
           .label("Channel name")
           .tip("Interface-specific channel name")
           .page("CAN")
           .section("Interface"),
       choice(this, "bitrate")
           .integer(250000)
           .option(bitrates, {"100 kbps", "125 kbps", "250 kbps", "500 kbps", "1 Mbps"})
           .label("Bitrate (bits per second)")
           .tip("Communication bitrate for interface")
           .page("CAN")
           .section("Interface"),
       choice(this, "connect_at_startup")
           .boolean(false)
           .label("Connect at startup")
           .tip("Automatically initiate a connection when the application opens")
           .page("CAN")
           .section("General")});
}

// Both handles are moved out under the lock and then released outside it. The notifier is stopped
// before the adapter shuts down, so the reader never polls a closed bus. Errors from stopping the
// trace are swallowed because a destructor must not throw.
CanBus::~CanBus() {
  // The engine may be half gone here: release the adapter and the file without signals or jobs.
  std::unique_ptr<canio::Notifier> notifier;
  std::shared_ptr<canio::Bus> bus;
  {
    std::lock_guard lock(m_bus_lock);
    notifier = std::move(m_notifier);
    bus = std::move(m_bus);
  }
  if (notifier) notifier->stop();
  if (bus) bus->shutdown();
  std::unique_ptr<canio::TraceWriter> trace;
  {
    std::lock_guard lock(m_trace_lock);
    trace = std::move(m_trace);
  }
  if (trace) {
    try {
      trace->stop();
    } catch (const std::exception&) {
    }
  }
}

const std::vector<std::string>& CanBus::supported_interfaces() {
  // The static local is filled once, on the first call, and C++ makes that initialisation
  // thread-safe. Later calls do not detect drivers again.
  static const std::vector<std::string> names = canio::available_interfaces();
  return names;
}

// ---- service hooks ----

void CanBus::service_attach(const HookArgs&) {
  const auto interface = attr<std::string>("can_interface");
  const auto& supported = supported_interfaces();
  // An unknown driver name, for example one saved on another platform, is reported on the console
  // and replaced by the virtual interface on vcan0.
  if (std::find(supported.begin(), supported.end(), interface) == supported.end()) {
    m_engine.console_channel().send(m_engine.translate(texts::unsupported_driver(interface)));
    set_attr("can_interface", Value("virtual"));
    set_attr("can_channel", Value("vcan0"));
  }
  // The open_can in this file blocks the attach hook until every attempt has finished.
  if (attr<bool>("connect_at_startup")) open_can();
}

void CanBus::service_detach(const HookArgs&) { close_can(); }

void CanBus::service_shutdown(const HookArgs&) {
  // The bus is closed first, so no more frames reach the trace before the file is finished.
  close_can();
  stop_trace();
}

// ---- connection ----

bool CanBus::is_open() const {
  std::lock_guard lock(m_bus_lock);
  return m_bus != nullptr;
}

std::shared_ptr<canio::Bus> CanBus::bus() const {
  std::lock_guard lock(m_bus_lock);
  return m_bus;
}

// Values below 1 are clamped, so 0 or -5 both become 1.
void CanBus::set_max_tries(int tries) { m_max_tries.store(std::max(1, tries)); }

bool CanBus::open_can() {
  // This lock is held for the whole open. is_open takes the separate m_bus_lock, so calling it
  // here cannot deadlock.
  std::lock_guard connecting(m_connect_lock);
  if (is_open()) return true;
  m_busload.store(0.0);
  m_msgrate.store(0);
  const auto interface = attr<std::string>("can_interface");
  const auto channel = attr<std::string>("can_channel");
  const auto bitrate = attr<int64_t>("bitrate");

  std::unique_ptr<canio::Bus> opened;
  std::string reason;
  // The loop stops at the first success, and pauses come only between attempts. With 3 tries, at
  // most 2 pauses of 200 ms block the caller, on top of the time the attempts take.
  const int tries = std::max(1, m_max_tries.load());
  for (int attempt = 1; attempt <= tries && !opened; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(retry_pause);
    try {
      opened = canio::open_bus(interface, channel, static_cast<long>(bitrate));
    } catch (const canio::CanError& e) {
      // Only the last failure's text is kept for the final error log.
      reason = e.what();
      m_engine.log().debug("Connection attempt {} of {} to {}.{} failed: {}", attempt, tries, interface,
                           channel, reason);
    }
  }
  if (!opened) {
    emit(statusmsg, m_engine.translate(texts::could_not_connect(interface, channel)));
    m_engine.log().error("Could not connect to {}.{}: {}", interface, channel, reason);
    return false;
  }

  // The handle becomes shared so that callers of bus() and send() can keep it alive while
  // close_can drops it.
  std::shared_ptr<canio::Bus> bus(std::move(opened));
  m_frames.store(0);
  m_bits.store(0);
  // The error callback captures the engine and a fixed label rather than this.
  Engine& engine = m_engine;
  const std::string where = "CAN reader " + path();
  // There is one listener, which forwards each frame to receive. The channel text is captured once
  // at open and fills in frames that carry none.
  auto notifier = std::make_unique<canio::Notifier>(
      *bus,
      std::vector<canio::Notifier::Listener>{
          [this, info = bus->channel_info()](const canio::Message& frame) { receive(frame, info); }},
      [&engine, where](std::exception_ptr error, const std::string& what) {
        engine.report_unhandled(error, where + ": " + what);
      });
  {
    // The handle and the settings used to open it are published together, so update_can_status
    // reads a bitrate that matches this connection.
    std::lock_guard lock(m_bus_lock);
    m_bus = std::move(bus);
    m_notifier = std::move(notifier);
    m_open_interface = interface;
    m_open_channel = channel;
    m_open_bitrate = bitrate;
  }
  auto scheduled = m_engine.schedule(m_status_job);
  // schedule returns a different job when the name is already scheduled. The bus stays open, but
  // it reports no status.
  if (scheduled != m_status_job)
    m_engine.log().warn("Status job {} of {} not scheduled", m_status_job_name, path());
  emit(can_connect, interface, channel, bitrate);
  return true;
}

void CanBus::close_can() {
  std::lock_guard connecting(m_connect_lock);
  std::unique_ptr<canio::Notifier> notifier;
  std::shared_ptr<canio::Bus> bus;
  std::string interface, channel;
  {
    std::lock_guard lock(m_bus_lock);
    // Closing a closed bus returns here without emitting anything.
    if (!m_bus) return;
    notifier = std::move(m_notifier);
    bus = std::move(m_bus);
    interface = m_open_interface;
    channel = m_open_channel;
  }
  // The reader stops before the adapter shuts down. The signal is emitted after both locks are
  // gone, with the settings the connection was opened with.
  notifier->stop();
  bus->shutdown();
  m_engine.unschedule(m_status_job);
  m_busload.store(0.0);
  m_msgrate.store(0);
  emit(can_disconnect, interface, channel);
}

void CanBus::send(const canio::Message& frame) {
  auto handle = bus();
  if (!handle) return;
  try {
    // A send on a handle that close_can has just dropped still reaches a live object, because the
    // shared_ptr copy keeps it alive.
    handle->send(frame);
  } catch (const canio::CanOperationError&) {
    // A full transmit queue or a bus-off adapter loses the frame; the status job shows the state.
  }
}

// ---- receive path ----

int64_t CanBus::frame_bits(const canio::Message& frame) {
  // The bit count is 55 for a standard frame or 80 for an extended one, plus 10 per DLC unit. A
  // standard 8-byte frame counts 55 + 80 = 135 bits.
  return (frame.is_extended_id ? 80 : 55) + 10 * static_cast<int64_t>(frame.dlc);
}

void CanBus::receive(const canio::Message& frame, const std::string& channel_info) {
  canio::Message message = frame;
  // A copy is made because the channel may need filling in before the frame is traced and emitted.
  if (message.channel.empty()) message.channel = channel_info;
  // Relaxed order is enough here, because these counters are only summed and taken by the status
  // job.
  m_frames.fetch_add(1, std::memory_order_relaxed);
  m_bits.fetch_add(frame_bits(message), std::memory_order_relaxed);
  // The flag is checked first so that the lock is taken only while a trace may exist. m_trace is
  // checked again under the lock because stop_trace may have run in between.
  if (m_tracing.load(std::memory_order_relaxed)) {
    std::lock_guard lock(m_trace_lock);
    if (m_trace) {
      try {
        m_trace->write(message);
      } catch (const canio::CanTraceError&) {
        // The failure is reported inside the catch so that current_exception still has the error.
        report_trace_failure(std::current_exception());
      }
    }
  }
  emit(can_rx, std::move(message));
}

// Called with m_trace_lock held: a file that cannot be written ends the recording (reported once)
// instead of failing on every later frame; the frames still reach the listeners.
void CanBus::report_trace_failure(std::exception_ptr error) {
  // Moving the writer out leaves m_trace null, so later frames skip writing. Errors from stopping
  // it are ignored because the failure is already reported.
  auto failed = std::move(m_trace);
  m_tracing.store(false);
  m_engine.report_unhandled(error, "CAN trace of " + path());
  try {
    failed->stop();
  } catch (const std::exception&) {
  }
}

// ---- statistics ----

void CanBus::update_can_status() {
  // The handle and bitrate are copied under the lock. The counters are then taken with exchange,
  // so frames counted during this call go into the next period.
  std::shared_ptr<canio::Bus> handle;
  int64_t bitrate = 0;
  {
    std::lock_guard lock(m_bus_lock);
    handle = m_bus;
    bitrate = m_open_bitrate;
  }
  if (!handle) return;
  const int64_t frames = m_frames.exchange(0, std::memory_order_relaxed);
  const int64_t bits = m_bits.exchange(0, std::memory_order_relaxed);
  // Load is the bits counted since the last run, as a percentage of the open bitrate. For example,
  // 1000 frames of 135 bits at 250000 bit/s give 135000 / 250000 × 100 = 54%. A bitrate of 0 gives
  // 0%.
  const double load = bitrate > 0 ? 100.0 * static_cast<double>(bits) / static_cast<double>(bitrate) : 0.0;
  m_busload.store(load, std::memory_order_relaxed);
  m_msgrate.store(frames, std::memory_order_relaxed);
  std::string text;
  // The adapter's own status text wins. Otherwise only ErrorActive reads "OK", and every other
  // state reads "ERROR".
  if (auto own = handle->status_text())
    text = *own;
  else
    text = handle->state() == canio::BusState::ErrorActive ? "OK" : "ERROR";
  emit(can_status, load, frames, std::move(text));
}

// ---- traces ----

void CanBus::start_trace(const std::string& file) {
  std::lock_guard lock(m_trace_lock);
  // If open_trace_writer throws, m_trace stays empty and the flag stays false, so a later start
  // may try again.
  if (m_trace) throw CanBusError(m_engine.translate(texts::trace_in_progress));
  m_trace = canio::open_trace_writer(file);
  // The flag is raised only after the writer is in place under the lock.
  m_tracing.store(true);
}

void CanBus::stop_trace() {
  std::unique_ptr<canio::TraceWriter> trace;
  {
    std::lock_guard lock(m_trace_lock);
    trace = std::move(m_trace);
    // The flag is cleared under the lock, so a reader that already holds the lock finishes its
    // write before the writer is taken.
    m_tracing.store(false);
  }
  // Out of the reader's reach now; flushing may take a while, so it happens outside the lock.
  if (trace) trace->stop();
}

bool CanBus::tracing() const {
  std::lock_guard lock(m_trace_lock);
  return m_trace != nullptr;
}

// ---- channels ----

void CanBus::get_can_channels(Channel& channel) {
  const auto interface = attr<std::string>("can_interface");
  // Detection runs again on every call, for whatever interface is set at that moment.
  for (const auto& config : canio::detect_available_configs(interface))
    channel.send(config.interface + " " + config.channel);
}

std::vector<std::string> CanBus::available_channels() const {
  std::vector<std::string> names;
  for (auto& config : canio::detect_available_configs(attr<std::string>("can_interface")))
    names.push_back(std::move(config.channel));
  // The placeholder keeps the channel combo box from being empty.
  if (names.empty()) names.emplace_back(texts::unnamed_channel);
  return names;
}

void CanBus::reset_perspective() { erase_attr("perspective"); }

}  // namespace corvel::can
