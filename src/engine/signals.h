#pragma once
// Signals: named, queued notifications delivered later on one thread. Typed at the ends, named in
// the middle: declare a signal once as a typed handle,
//     inline const SignalType<CanMessage> can_rx{"can_rx"};
// emit(sig, origin, args…) stores the payload type-erased, listen(sig, owner, handler) adapts a
// handler taking the exact argument types. A mismatch is a programming error reported through
// the unhandled-error report.
#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/errors.h"

namespace corvel {

class RunStats;

template <class... Args>
struct SignalType {
  std::string name;
  SignalType(std::string n) : name(std::move(n)) {}
  SignalType(const char* n) : name(n) {}
};

using SignalHandler = std::function<void(const std::string& origin, const std::any& payload)>;
using ListenerId = uint64_t;
using Owner = const void*;

// Wraps a typed handler into the type-erased form.
template <class... Args, class F>
SignalHandler adapt_signal_handler(const std::string& name, F&& fn) {
  return [name, fn = std::forward<F>(fn)](const std::string& origin, const std::any& payload) {
    using Tuple = std::tuple<Args...>;
    const Tuple* values = std::any_cast<Tuple>(&payload);
    if (!values)
      throw EngineError("signal '" + name + "' delivered with payload type " +
                        payload.type().name() + ", listener expects " + typeid(Tuple).name());
    std::apply([&](const Args&... a) { fn(origin, a...); }, *values);
  };
}

class SignalHub {
public:
  struct Listener {
    ListenerId id;
    SignalHandler handler;
    Owner owner;
  };
  // Reports errors raised by handlers (the engine's unhandled-error report).
  using ErrorReport = std::function<void(std::exception_ptr, const std::string& where)>;
  // Logs "Error removing signal …" lines.
  using ErrorLog = std::function<void(const std::string&)>;

  explicit SignalHub(ErrorReport report = {}, ErrorLog log = {});

  // Queues a signal; returns at once. After suspend() only the suspension hook runs.
  void signal(const std::string& name, const std::string& origin, std::any payload);

  template <class... Args, class... Given>
  void emit(const SignalType<Args...>& sig, const std::string& origin, Given&&... values) {
    signal(sig.name, origin, std::any(std::tuple<Args...>(std::forward<Given>(values)...)));
  }

  ListenerId listen(const std::string& name, SignalHandler handler, Owner owner = nullptr);

  template <class... Args, class F>
  ListenerId listen(const SignalType<Args...>& sig, Owner owner, F&& fn) {
    return listen(sig.name, adapt_signal_handler<Args...>(sig.name, std::forward<F>(fn)), owner);
  }

  // Queues the removal of the first listener of `name` matching the id (0: any) and the owner
  // (nullptr: any).
  void unlisten(const std::string& name, ListenerId id = 0, Owner owner = nullptr);

  // Queues the removal of every listener of the owner and drops its pending additions.
  void detach_owner(Owner owner);

  // One delivery pass. Returns false when nothing was pending.
  bool process_queue();

  // Whether anything waits for a pass (queue, additions or removals).
  bool pending() const { return m_pending.load(std::memory_order_acquire) > 0; }

  // Called whenever something becomes pending (the scheduler wakes up for it).
  void set_wakeup(std::function<void()> wake) { m_wake = std::move(wake); }

  // From now on signal() only calls `hook(name, description)` and queues nothing.
  void suspend(std::function<void(const std::string&, const std::string&)> hook);

  // Applies pending removals; returns (name, count) for every name that still has listeners,
  // then empties the listener table.
  std::vector<std::pair<std::string, size_t>> finish();

  size_t listener_count(const std::string& name) const;

  void set_stats(RunStats* stats) { m_stats = stats; }

private:
  struct Queued {
    std::string name;
    std::string origin;
    std::any payload;
  };
  struct Addition {
    std::string name;
    Listener listener;
  };
  struct Removal {
    std::string name;
    ListenerId id;
    Owner owner;
  };
  void apply_additions();
  void apply_removals();
  void bump() {
    m_pending.fetch_add(1, std::memory_order_release);
    if (m_wake) m_wake();
  }

  ErrorReport m_report;
  ErrorLog m_log;
  std::function<void()> m_wake;
  RunStats* m_stats = nullptr;
  std::atomic<int64_t> m_pending{0};
  std::atomic<ListenerId> m_next_id{1};

  std::mutex m_signal_lock;  // guards m_queue, m_suspended, m_suspend_hook
  std::deque<Queued> m_queue;
  bool m_suspended = false;
  std::function<void(const std::string&, const std::string&)> m_suspend_hook;

  std::mutex m_add_lock;  // guards m_additions
  std::vector<Addition> m_additions;

  std::mutex m_remove_lock;  // guards m_removals
  std::vector<Removal> m_removals;

  // Changed only by the delivering thread (and by finish() at shutdown); read under m_table_lock
  // by detach_owner from other threads. Each list is an immutable snapshot replaced on change, so
  // delivery holds a reference instead of copying the list per signal.
  using ListenerList = std::shared_ptr<const std::vector<Listener>>;
  mutable std::mutex m_table_lock;
  std::map<std::string, ListenerList> m_table;
  std::mutex m_pass_lock;  // one pass at a time
};

}  // namespace corvel
