#pragma once
// CanBus: the service of domain `can` that owns one connection to a CAN adapter, at the context
// path "can/<n>". It opens and closes the adapter, hands every received frame to the rest of the
// program as the signal `can_rx`, transmits frames for the other services, records traces, and
// once a second (its status job, on the main-jobs thread) reports bus load, frame rate and the
// adapter's state as `can_status`.
//
// Settings (persisted per bus path, edited through the choice sheet "can-interface"): `bitrate`,
// `can_interface`, `can_channel`, `connect_at_startup`. They are read from the context's
// attributes at every use, so `set -p can/0 …` takes effect at the next open.
//
// Threads: commands and the status job run on the main thread (open and close may also come from
// timer jobs; they are serialised); the receive handler runs on the adapter layer's reader
// thread; `send` and `bus()` may be called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "canio/message.h"
#include "engine/service.h"

namespace corvel {
class Engine;
class Channel;
}  // namespace corvel

namespace corvel::canio {
class Bus;
class Notifier;
class TraceWriter;
}  // namespace corvel::canio

namespace corvel::can {

class CanBus final : public Service {
public:
  // The name of the first bus's status job; every later bus gets "canstatus:<path>" so that two
  // open buses both report (one shared name would make the scheduler refuse the second job).
  static constexpr const char* first_status_job = "canstatus";

  // Constructs the bus, enters it in the engine's context map (so `set -p`, flushing and the
  // profile reach it) and returns it; it is not yet added to the domain.
  static std::shared_ptr<CanBus> create(Engine& engine, const std::string& path,
                                        std::optional<std::string> registered_path = std::nullopt);

  CanBus(Engine& engine, std::string path, std::optional<std::string> registered_path = std::nullopt);
  ~CanBus() override;

  // The bit rates users may choose (the choice sheet and the `can -b` option).
  static inline const std::vector<int64_t> bitrates = {100000, 125000, 250000, 500000, 1000000};

  // Driver names offered on this platform, in the order users see them.
  static const std::vector<std::string>& supported_interfaces();

  // ---- service hooks ----
  void service_attach(const HookArgs&) override;
  void service_detach(const HookArgs&) override;
  // Closes the bus and finishes a running trace, so the file is complete when the program ends.
  void service_shutdown(const HookArgs&) override;

  // ---- connection ----
  // Opens the bus unless it is open, making up to max_tries() attempts with a short pause between
  // them. On failure emits `statusmsg` and logs the reason; returns whether the bus is open.
  bool open_can();
  // Closes an open bus (emits `can;disconnect`); does nothing when closed.
  void close_can();
  bool is_open() const;
  // The open bus handle, shared with the parts that transmit directly; empty while closed.
  std::shared_ptr<canio::Bus> bus() const;
  // Maximum number of connection attempts of the next open (the `start` command's `tries`).
  void set_max_tries(int tries);
  int max_tries() const { return m_max_tries.load(); }

  // Transmits one frame; dropped silently while closed or when the adapter refuses it.
  void send(const canio::Message& frame);

  // ---- traces ----
  // Throws CanBusError "Trace already in progress" while recording, canio::CanTraceError when
  // the file cannot be created. Recording is independent of open and close.
  void start_trace(const std::string& path);
  void stop_trace();
  bool tracing() const;

  // ---- channels ----
  // Prints "<interface> <channel>" for every configuration of the current interface.
  void get_can_channels(Channel& channel);
  // Channel names of the current interface; {"Unnamed"} when none is found.
  std::vector<std::string> available_channels() const;

  // ---- statistics ----
  double busload() const { return m_busload.load(std::memory_order_relaxed); }
  int64_t msgrate() const { return m_msgrate.load(std::memory_order_relaxed); }
  // The status job's body: load and rate of the last second, status text, `can_status`.
  void update_can_status();
  const std::string& status_job_name() const { return m_status_job_name; }

  // The receive handler, called by the reader thread for each frame. `channel_info` fills in
  // frames that carry no channel.
  void receive(const canio::Message& frame, const std::string& channel_info);

  // Forgets the stored GUI perspective.
  void reset_perspective();

  std::string type_name() const override { return "CanBus"; }

private:
  // Bits a frame occupies on the wire, as counted for the bus load.
  static int64_t frame_bits(const canio::Message& frame);
  void report_trace_failure(std::exception_ptr error);

  // Fixed at construction.
  const std::string m_status_job_name;
  JobPtr m_status_job;

  // Serialises open_can and close_can as wholes: commands may also come from timer jobs on the
  // scheduler thread. Never taken by the reader thread, so closing can wait for it.
  std::mutex m_connect_lock;
  // Connection state. Changed on the main thread under m_bus_lock; other threads read the handle
  // through bus() under the same lock. The notifier is stopped before the bus goes.
  mutable std::mutex m_bus_lock;  // guards m_bus, m_notifier and the m_open_* fields
  std::shared_ptr<canio::Bus> m_bus;
  std::unique_ptr<canio::Notifier> m_notifier;
  // What the open connection was opened with (the settings may change while it is open).
  std::string m_open_interface;
  std::string m_open_channel;
  int64_t m_open_bitrate = 0;
  std::atomic<int> m_max_tries{1};

  // Counters of the current second: incremented by the reader thread, taken (read and zeroed in
  // one step) by the status job, so no frame falls between the read and the reset.
  std::atomic<int64_t> m_frames{0};
  std::atomic<int64_t> m_bits{0};
  std::atomic<double> m_busload{0.0};
  std::atomic<int64_t> m_msgrate{0};

  // The trace writer, reached by the reader thread under m_trace_lock only while m_tracing says a
  // writer may exist (one relaxed load per frame when nothing is recorded).
  mutable std::mutex m_trace_lock;  // guards m_trace
  std::unique_ptr<canio::TraceWriter> m_trace;
  std::atomic<bool> m_tracing{false};
};

}  // namespace corvel::can
