#pragma once
// `Bus` is one open connection to a CAN adapter. The public operations do the work every adapter
// shares (frame validation, shut-down checks, the receive deadline, periodic tasks) and hand the
// adapter-specific part to the protected hooks `send_internal`, `recv_internal` and
// `shutdown_internal`.
//
// Threading contract: `send` may be called from any number of threads at once; `recv` from one
// thread at a time (the Notifier's reader); `state`, `status_text` and `channel_info` from anywhere.
// `shutdown` may be called from any thread, also while another thread waits in `recv`: that call
// returns within its time-out and later calls throw. Every backend's destructor calls `shutdown`.
//
// How the CAN bus service uses it:
//   auto bus = corvel::canio::open_bus("virtual", "vcan0", 250000);   // interfaces.h
//   corvel::canio::Notifier notifier(*bus, {on_frame});               // notifier.h
//   bus->send(frame);                                  // throws CanOperationError
//   auto task = bus->send_periodic(frame, 100ms);     // task->modify_data(f); task->stop();
//   bus->state(); bus->status_text();                 // once a second for the status line
//   notifier.stop(); bus->shutdown();
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canio/message.h"

namespace corvel::canio {

class CyclicSendTask;

// Error-confinement state of the adapter's CAN controller.
enum class BusState { ErrorActive, ErrorPassive, BusOff };
const char* to_string(BusState state);

// Seconds since the epoch from the system clock, with the clock's full precision.
double now_seconds();

class Bus {
public:
  using Duration = std::chrono::duration<double>;

  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  virtual ~Bus();

  // Transmits one frame. Throws CanOperationError: EINVAL for an invalid frame (identifier out
  // of range for its kind, DLC above 8), the OS code when the adapter refuses it (ENOBUFS when
  // the transmit queue is full), or bus_shut_down after `shutdown`.
  void send(const Message& frame);

  // Transmits `frames` in order, as send() would one by one, but handed to the adapter in one go
  // where it can take several (socketcand: one write, not a TCP segment per frame). `sent` is set
  // to the number of frames that went out; the first frame refused throws like send() with the
  // frames before it sent (an adapter that writes the burst at once sends all or none). Send taps
  // see every frame sent.
  void send_burst(std::span<const Message> frames, std::size_t& sent);

  // Waits up to `timeout` for the next received frame; nothing when the time ran out. Throws
  // CanOperationError when the adapter fails or the bus has been shut down.
  std::optional<Message> recv(Duration timeout);

  // Starts sending `frame` every `period` (first transmission at once) until the task is stopped,
  // its last handle is dropped, `duration` has passed (when given) or the bus shuts down. Send
  // errors do not end the task: they are reported on standard error, at most once a second.
  std::shared_ptr<CyclicSendTask> send_periodic(const Message& frame, Duration period,
                                                std::optional<Duration> duration = std::nullopt);

  // Send taps see every frame this bus has transmitted — whoever sent it, periodic tasks included —
  // as a copy marked transmitted (is_rx false) and stamped with the send time, right after the
  // adapter took it; frames the adapter refused are not shown. For monitors: a tap must be quick,
  // must not send on this bus, and what it throws is swallowed (the frame was sent all the same).
  // Taps run one at a time; once remove_send_tap returns, that tap is not running and never runs
  // again. Removing must not happen from inside a tap.
  using SendTap = std::function<void(const Message&)>;
  uint64_t add_send_tap(SendTap tap);
  void remove_send_tap(uint64_t id);

  // Stops every periodic task, then closes the adapter. Idempotent.
  void shutdown();
  bool is_shut_down() const;

  // Controller state; adapters that cannot tell report ErrorActive.
  virtual BusState state() const { return BusState::ErrorActive; }
  // The adapter's own status line when it has one (for example why a connection was lost).
  virtual std::optional<std::string> status_text() const { return std::nullopt; }
  // A short text naming the adapter and channel, e.g. "virtual vcan0".
  virtual std::string channel_info() const = 0;

protected:
  // Called with a valid frame on a bus that is not shut down.
  virtual void send_internal(const Message& frame) = 0;
  // Called with valid frames on a bus that is not shut down; counts what went out in `sent`.
  // By default send_internal for each frame.
  virtual void send_burst_internal(std::span<const Message> frames, std::size_t& sent);
  // Waits at most `timeout` (never negative); nothing when the time ran out. Must return early
  // once `shutdown_internal` has run.
  virtual std::optional<Message> recv_internal(Duration timeout) = 0;
  // Wakes a waiting `recv_internal` and releases the adapter. Called once.
  virtual void shutdown_internal() = 0;

private:
  // Read on every send and receive, so an atomic rather than a lock; written under m_mutex.
  std::atomic<bool> m_shut_down{false};
  std::mutex m_mutex;  // guards m_tasks and the transition of m_shut_down to true
  std::vector<std::weak_ptr<CyclicSendTask>> m_tasks;

  void call_send_taps(const Message& frame);
  // One relaxed load per send while no tap is set; m_tap_lock is taken only when there are taps.
  std::atomic<std::size_t> m_tap_count{0};
  std::mutex m_tap_lock;  // guards m_taps and m_next_tap; held while taps run
  std::vector<std::pair<uint64_t, SendTap>> m_taps;
  uint64_t m_next_tap = 1;
};

// Checks a frame before it goes to an adapter; throws CanOperationError (EINVAL) with the reason.
void validate_frame(const Message& frame);

}  // namespace corvel::canio
