#pragma once
// `Notifier` reads frames from one or more buses, one reader thread per bus, and calls every
// listener for every frame on that reader thread, in the order the listeners were added.
//
// A listener that throws is reported through the error handler (standard error when none was
// given; at most five reports a second per reader) and the other listeners still get the frame.
// When a bus's receive fails (a lost connection, an adapter error) the failure is reported and
// that bus's reader ends; the other readers go on. `stop` (also run by the destructor) ends every
// reader within the receive time-out; it must not be called from a listener.
//
// The buses must outlive the notifier, or at least its `stop`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "canio/bus.h"
#include "canio/report.h"

namespace corvel::canio {

class Notifier {
public:
  using Listener = std::function<void(const Message&)>;
  using ListenerId = uint64_t;
  using Duration = std::chrono::duration<double>;
  static constexpr Duration default_timeout{0.05};

  Notifier(Bus& bus, std::vector<Listener> listeners, ErrorHandler on_error = {},
           Duration timeout = default_timeout);
  Notifier(std::vector<Bus*> buses, std::vector<Listener> listeners, ErrorHandler on_error = {},
           Duration timeout = default_timeout);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Listeners added while running get the frames read after the call returns.
  ListenerId add_listener(Listener listener);
  // After this returns the listener is called at most once more, for the frame its reader was
  // already delivering.
  void remove_listener(ListenerId id);

  void stop();
  // Number of reader threads still reading (0 after stop or once every bus failed).
  int running_readers() const { return m_running.load(std::memory_order_acquire); }

private:
  using Entry = std::pair<ListenerId, Listener>;
  using Snapshot = std::shared_ptr<const std::vector<Entry>>;

  void read_loop(std::stop_token stop, Bus* bus);
  Snapshot snapshot() const;
  void report(std::exception_ptr error, const std::string& where);

  const Duration m_timeout;
  const ErrorHandler m_on_error;

  // Readers check m_generation on every frame (one relaxed load) and take m_mutex only when it
  // changed, so the frame path takes no lock.
  mutable std::mutex m_mutex;  // guards m_listeners, m_next_id
  Snapshot m_listeners;
  ListenerId m_next_id = 1;
  std::atomic<uint64_t> m_generation{0};

  std::mutex m_report_mutex;  // guards the report rate limit and calls into m_on_error
  std::chrono::steady_clock::time_point m_window_start{};
  int m_reports_in_window = 0;
  int m_suppressed = 0;

  std::atomic<int> m_running{0};
  std::mutex m_stop_mutex;            // serialises stop()
  std::vector<std::jthread> m_readers;  // last: started once everything above exists
};

}  // namespace corvel::canio
