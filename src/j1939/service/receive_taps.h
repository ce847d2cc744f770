#pragma once
// The J1939 service's hold on the receive path of every connected CAN bus: a receive tap per bus,
// so frames are decoded and dispatched on the adapter's reader thread as they arrive instead of at
// the next signal delivery pass (at most one a millisecond, one every 2 ms under the GUI). A memory
// access or a request then takes microseconds per protocol step rather than a pass per step, and
// the decoding and dispatch run beside the delivery of the signals rather than inside it.
//
// A tap exists from the bus's `can;connect` on, so the frames the bus received between opening and
// that signal reach the service as `can_rx`, as do frames emitted by hand. taken() tells the
// `can_rx` listener which frames a tap has handled already. It rests on the signal queue being
// first-in first-out: once the listener meets the first frame a tap handled, every later `can_rx`
// of that bus went through the tap too, and every earlier one did not.
//
//   ReceiveTaps taps([this](const canio::Message& m) { receive_frame(m); });
//   taps.attach(bus);                                   // at can;connect of `bus`
//   if (!taps.taken(origin, frame)) receive_frame(frame);  // in the can_rx listener
//   taps.detach(origin);                                // at can;disconnect
//
// Threads: attach, detach and taken() on the signal thread (detach_all from any thread but a
// reader); the handler on each tapped bus's reader thread, so it must be thread-safe. Once
// detach() or detach_all() returns, the handler is not running for that bus and never runs again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "canio/message.h"

namespace corvel::can {
class CanBus;
}

namespace corvel::j1939 {

class ReceiveTaps {
public:
  using Handler = std::function<void(const canio::Message&)>;

  explicit ReceiveTaps(Handler handler) : m_handler(std::move(handler)) {}
  ~ReceiveTaps() { detach_all(); }
  ReceiveTaps(const ReceiveTaps&) = delete;
  ReceiveTaps& operator=(const ReceiveTaps&) = delete;

  // Taps `bus` (a tap it had from an earlier connection is replaced).
  void attach(const std::shared_ptr<can::CanBus>& bus);
  void detach(const std::string& path);
  void detach_all();
  // Whether the frame `origin` queued as `can_rx` was handled by that bus's tap.
  bool taken(const std::string& origin, const canio::Message& frame);

private:
  // The first frame a tap handled, set once on its reader thread.
  struct First {
    std::atomic<bool> known{false};
    canio::Message frame;  // written once before `known` is set, read only after
  };
  struct Tap {
    std::weak_ptr<can::CanBus> bus;
    uint64_t id = 0;
    std::shared_ptr<First> first;
    bool caught_up = false;  // the listener has met `first`: the tap handles the rest
  };

  static void remove(const Tap& tap);

  const Handler m_handler;
  std::mutex m_lock;  // guards m_taps
  std::map<std::string, Tap, std::less<>> m_taps;
};

}  // namespace corvel::j1939
