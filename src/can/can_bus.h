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
// timer jobs; they are serialised); connection attempts run on registered threads of their own,
// so no command waits on a connection; the receive handler and the receive taps run on the adapter
// layer's reader thread; `send`, `bus()` and the tap operations may be called from any thread.
//
// A connection the adapter reports lost (a socketcand daemon that went away) is closed as
// close_can does, after a last `can_status` that carries the adapter's reason, so a later start
// reconnects. When the user asked for retries (the last start allowed more than one attempt) or
// for `connect_at_startup`, it is reopened at once, with that many attempts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "canio/message.h"
#include "engine/service.h"
#include "engine/thread_registry.h"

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
  // Starts opening the bus, unless it is open or being opened, on a registered thread ("CAN
  // connect <path>:<n>") and returns at once. Up to max_tries() attempts with a short pause
  // between them, each announced on the console: "Connecting to <interface> <channel> (try 2 of
  // 3)". Success emits `can;connect`; failure emits `statusmsg`, logs the reason and says it on
  // the console in red.
  void open_can();
  // Cancels an attempt under way (nothing is emitted for it) and closes an open bus (emits
  // `can;disconnect`); does nothing when closed.
  void close_can();
  // Waits at most `timeout` for an attempt under way to end; whether the bus is open then.
  bool wait_connected(std::chrono::duration<double> timeout);
  bool is_open() const;
  bool connecting() const;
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

  // ---- receive taps ----
  // A function called on the reader thread with every received frame, before `can_rx` is queued.
  // For the few parts whose request/answer round trips cannot wait for the next signal delivery
  // pass (a pass at most every millisecond, every 2 ms under the GUI): the loader waits for one
  // acknowledgement per 16 firmware records. A tap must be quick and must not block; what it
  // throws goes to the unhandled-error report, and the frame still goes on as `can_rx`. Taps stay
  // across reconnections until removed.
  using ReceiveTap = std::function<void(const canio::Message&)>;
  uint64_t add_receive_tap(ReceiveTap tap);
  // Once this returns the tap is not running and is never called again. Must not be called from
  // a tap.
  void remove_receive_tap(uint64_t id);

  // Forgets the stored GUI perspective.
  void reset_perspective();

  std::string type_name() const override { return "CanBus"; }

private:
  // What one series of connection attempts opens.
  struct Target {
    uint64_t attempt;
    std::string interface;
    std::string channel;
    int64_t bitrate;
    int tries;
  };

  // Bits a frame occupies on the wire, as counted for the bus load.
  static int64_t frame_bits(const canio::Message& frame);
  void report_trace_failure(std::exception_ptr error);
  // The body of a connection thread.
  void run_attempts(std::stop_token stop, const Target& target);
  // Expect m_connect_lock held.
  void install_locked(std::unique_ptr<canio::Bus> opened, const Target& target);
  void close_locked(std::optional<uint64_t> only_generation);
  // Called by the reader thread when the adapter lost the connection `generation`; the closing
  // (and a reconnection) is handed to a thread of its own.
  void connection_lost(uint64_t generation);
  void close_lost(uint64_t generation);

  // Fixed at construction.
  const std::string m_status_job_name;
  JobPtr m_status_job;

  // Serialises opening and closing: commands may come from timer jobs on the scheduler thread as
  // well, and attempts end on their own threads. Never taken by the reader thread, so closing
  // can wait for it. Taken before m_bus_lock.
  mutable std::mutex m_connect_lock;  // guards the five below
  std::condition_variable m_connect_cv;  // an attempt ended
  uint64_t m_attempt = 0;                // the attempt under way; 0 when none
  uint64_t m_attempts_started = 0;
  ThreadPtr m_connector;                 // its thread
  bool m_ending = false;                 // the destructor runs: no new attempts
  // Connection state. Changed under m_bus_lock; other threads read the handle through bus()
  // under the same lock. The notifier is stopped before the bus goes.
  mutable std::mutex m_bus_lock;  // guards m_bus, m_notifier, m_generation and the m_open_* fields
  std::shared_ptr<canio::Bus> m_bus;
  std::unique_ptr<canio::Notifier> m_notifier;
  uint64_t m_generation = 0;  // counts the connections opened
  // What the open connection was opened with (the settings may change while it is open).
  std::string m_open_interface;
  std::string m_open_channel;
  int64_t m_open_bitrate = 0;
  std::atomic<int> m_max_tries{1};
  // Threads that close lost connections; waited for by the destructor.
  std::mutex m_lost_lock;  // guards m_lost_handlers
  std::vector<ThreadPtr> m_lost_handlers;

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

  // Receive taps. The reader holds m_tap_lock while it calls them, so removing one waits for a
  // call in progress; m_tap_count spares the lock while there are none.
  std::mutex m_tap_lock;  // guards m_taps, m_next_tap
  std::vector<std::pair<uint64_t, ReceiveTap>> m_taps;
  uint64_t m_next_tap = 1;
  std::atomic<size_t> m_tap_count{0};
};

}  // namespace corvel::can
