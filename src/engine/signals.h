#pragma once
// Signals: named, queued notifications delivered later on one thread. Typed at the ends, named in
// the middle: declare a signal once as a typed handle,
//     inline const SignalType<CanMessage> can_rx{"can_rx"};
// emit(sig, origin, args…) stores the payload type-erased; listen(sig, owner, handler) adapts a
// handler taking (origin, args…) and returns a SignalConnection that removes the listener when it
// is dropped. A payload whose types differ from the listener's (two handles of one name declared
// with different types) is a programming error, reported through the unhandled-error report with
// the signal's name and both type lists.
//
// Threads: emit, listen, disconnecting and detach_owner may be called from any thread; handlers run
// on the thread that runs process_queue (the main-jobs thread), one after another.
#include <atomic>
#include <cstdint>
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
#include "engine/signal_payload.h"

namespace corvel {

class RunStats;
class SignalHub;

template <class... Args>
struct SignalType {
  std::string name;
  SignalType(std::string n) : name(std::move(n)) {}
  SignalType(const char* n) : name(n) {}
};

using ListenerId = uint64_t;
using Owner = const void*;

// A type's name as written in C++, with the standard string spelled "std::string".
std::string readable_type_name(const std::type_info& type);

namespace detail {

using ErasedHandler = std::function<void(const std::string& origin, const SignalPayload& payload)>;

[[noreturn]] void throw_payload_mismatch(const std::string& signal, const std::type_info& payload,
                                         const std::type_info& expected);

// Wraps a handler taking (origin, Args…) into the type-erased form the hub stores.
template <class... Args, class F>
ErasedHandler adapt_signal_handler(const std::string& name, F&& fn) {
  return [name, fn = std::forward<F>(fn)](const std::string& origin, const SignalPayload& payload) {
    using Tuple = std::tuple<Args...>;
    const Tuple* values = payload.get<Tuple>();
    if (!values) throw_payload_mismatch(name, payload.type(), typeid(Tuple));
    std::apply([&](const Args&... a) { fn(origin, a...); }, *values);
  };
}

// Shared between a hub and its connections, so a connection dropped after its hub is harmless.
struct HubAnchor {
  std::mutex lock;  // guards hub
  SignalHub* hub = nullptr;
};

}  // namespace detail

// The listener of one listen() call. Move-only; dropping or disconnect() removes the listener
// (queued, applied before the next delivery pass). release() keeps the listener for good: it then
// goes with its owner (detach_owner) or at final shutdown.
class [[nodiscard]] SignalConnection {
public:
  SignalConnection() = default;
  SignalConnection(std::weak_ptr<detail::HubAnchor> anchor, std::string name, ListenerId id)
      : m_anchor(std::move(anchor)), m_name(std::move(name)), m_id(id) {}
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept;
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect();
  // Gives the listener up to its owner; returns its id.
  ListenerId release();
  bool connected() const { return m_id != 0; }
  ListenerId id() const { return m_id; }

private:
  std::weak_ptr<detail::HubAnchor> m_anchor;
  std::string m_name;
  ListenerId m_id = 0;
};

class SignalHub {
public:
  // Reports errors raised by handlers (the engine's unhandled-error report).
  using ErrorReport = std::function<void(std::exception_ptr, const std::string& where)>;
  // Logs "Error removing signal …" lines.
  using ErrorLog = std::function<void(const std::string&)>;

  explicit SignalHub(ErrorReport report = {}, ErrorLog log = {});
  ~SignalHub();
  SignalHub(const SignalHub&) = delete;
  SignalHub& operator=(const SignalHub&) = delete;

  // Queues a signal; returns at once. After suspend() only the suspension hook runs.
  template <class... Args, class... Given>
  void emit(const SignalType<Args...>& sig, const std::string& origin, Given&&... values) {
    queue(sig.name, origin, SignalPayload(std::tuple<Args...>(std::forward<Given>(values)...)));
  }

  template <class... Args, class F>
  SignalConnection listen(const SignalType<Args...>& sig, Owner owner, F&& fn) {
    ListenerId id = add(sig.name, detail::adapt_signal_handler<Args...>(sig.name, std::forward<F>(fn)), owner);
    return SignalConnection(m_anchor, sig.name, id);
  }

  // Queues the removal of the listener `id` of `name`.
  void unlisten(const std::string& name, ListenerId id);

  // Queues the removal of every listener of the owner and drops its pending additions.
  void detach_owner(Owner owner);

  // One delivery pass. Returns false when nothing was pending.
  bool process_queue();

  // Whether anything waits for a pass (queue, additions or removals).
  bool pending() const { return m_pending.load(std::memory_order_acquire) > 0; }

  // Called whenever something becomes pending (the scheduler wakes up for it).
  void set_wakeup(std::function<void()> wake) { m_wake = std::move(wake); }

  // From now on emit() only calls `hook(name, origin)` and queues nothing.
  void suspend(std::function<void(const std::string&, const std::string&)> hook);

  // Applies pending removals; returns (name, count) for every name that still has listeners,
  // then empties the listener table.
  std::vector<std::pair<std::string, size_t>> finish();

  size_t listener_count(const std::string& name) const;

  void set_stats(RunStats* stats) { m_stats = stats; }

private:
  friend class Engine;  // attaches declared listeners, which are already type-erased
  struct Listener {
    ListenerId id;
    detail::ErasedHandler handler;
    Owner owner;
  };
  struct Queued {
    std::string name;
    std::string origin;
    SignalPayload payload;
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
  void queue(const std::string& name, const std::string& origin, SignalPayload payload);
  ListenerId add(const std::string& name, detail::ErasedHandler handler, Owner owner);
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
  std::shared_ptr<detail::HubAnchor> m_anchor = std::make_shared<detail::HubAnchor>();

  std::mutex m_signal_lock;  // guards m_queue, m_suspended, m_suspend_hook
  // Swapped with m_batch by each delivery pass, so both keep their capacity: queueing allocates
  // only while the queue grows beyond what it has held before.
  std::vector<Queued> m_queue;
  std::vector<Queued> m_batch;  // the delivering pass's, under m_pass_lock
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
