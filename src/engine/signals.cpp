/*
 * SignalHub takes signals from any thread into a locked queue and delivers them on the thread that
 * calls process_queue. Each signal name has an immutable shared list of listeners. add, unlisten
 * and detach_owner only record changes under their own locks and call bump(). Each pass applies
 * those changes under the pass lock before delivering, so delivery can read the table without
 * locking it. SignalConnection reaches the hub through a shared anchor that the hub's destructor
 * clears, so disconnecting after the hub is gone does nothing.
 */
#include "engine/signals.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "engine/run_stats.h"

namespace corvel {

// When demangling fails, the compiler's name is used, and free accepts the null result. Standard
// string spellings become std::string, and the blank before each closing '>' is removed, so
// 'std::vector<int, std::allocator<int> >' reads 'std::vector<int, std::allocator<int>>'.
std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && raw ? raw : type.name();
  std::free(raw);
  for (const char* spelled : {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                              "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"}) {
    const std::string long_form = spelled;
    for (size_t at = name.find(long_form); at != std::string::npos; at = name.find(long_form, at))
      name.replace(at, long_form.size(), "std::string");
  }
  for (size_t at = name.find(" >"); at != std::string::npos; at = name.find(" >", at)) name.erase(at, 1);
  return name;
}

namespace detail {

void throw_payload_mismatch(const std::string& signal, const std::type_info& payload,
                            const std::type_info& expected) {
  throw EngineError(fmt::format("signal '{}' carries {} but the listener expects {}", signal,
                                readable_type_name(payload), readable_type_name(expected)));
}

}  // namespace detail

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
  if (this != &other) {
    disconnect();
    m_anchor = std::move(other.m_anchor);
    m_name = std::move(other.m_name);
    // Zeroing the source id stops the source's disconnect from removing the listener this object
    // now holds.
    m_id = std::exchange(other.m_id, 0);
  }
  return *this;
}

void SignalConnection::disconnect() {
  if (!m_id) return;
  if (auto anchor = m_anchor.lock()) {
    // The hub's destructor clears anchor->hub under this same lock, so the hub cannot go away
    // between the check and the call.
    std::lock_guard lock(anchor->lock);
    if (anchor->hub) anchor->hub->unlisten(m_name, m_id);
  }
  m_id = 0;
}

ListenerId SignalConnection::release() { return std::exchange(m_id, 0); }

SignalHub::SignalHub(ErrorReport report, ErrorLog log)
    : m_report(std::move(report)), m_log(std::move(log)) {
  m_anchor->hub = this;
}

SignalHub::~SignalHub() {
  std::lock_guard lock(m_anchor->lock);
  m_anchor->hub = nullptr;
}

void SignalHub::queue(const std::string& name, const std::string& origin, SignalPayload payload) {
  std::function<void(const std::string&, const std::string&)> hook;
  bool first = false;
  {
    std::lock_guard lock(m_signal_lock);
    // While suspended, the payload is dropped; only the hook sees the name and origin, and it is
    // called after the lock is released.
    if (m_suspended) {
      hook = m_suspend_hook;
    } else {
      first = m_queue.empty();
      m_queue.push_back({name, origin, std::move(payload)});
    }
  }
  if (hook) {
    hook(name, origin);
    return;
  }
  // Only the signal that makes the queue non-empty needs to wake the delivering thread.
  if (first) bump();
}

ListenerId SignalHub::add(const std::string& name, detail::ErasedHandler handler, Owner owner) {
  ListenerId id = m_next_id++;
  {
    std::lock_guard lock(m_add_lock);
    m_additions.push_back({name, {id, std::move(handler), owner}});
  }
  bump();
  return id;
}

void SignalHub::unlisten(const std::string& name, ListenerId id) {
  {
    std::lock_guard lock(m_remove_lock);
    m_removals.push_back({name, id, nullptr});
  }
  bump();
}

void SignalHub::detach_owner(Owner owner) {
  {
    std::lock_guard table(m_table_lock);
    std::lock_guard lock(m_remove_lock);
    // Only listeners already in the table are queued for removal; the owner's pending additions
    // are dropped from their buffer instead.
    for (const auto& [name, listeners] : m_table)
      for (const auto& l : *listeners)
        if (l.owner == owner) m_removals.push_back({name, l.id, owner});
  }
  {
    std::lock_guard lock(m_add_lock);
    std::erase_if(m_additions, [&](const Addition& a) { return a.listener.owner == owner; });
  }
  bump();
}

void SignalHub::apply_additions() {
  std::vector<Addition> additions;
  {
    std::lock_guard lock(m_add_lock);
    additions.swap(m_additions);
  }
  if (additions.empty()) return;
  std::lock_guard table(m_table_lock);
  std::map<std::string, std::vector<Listener>> changed;
  // Each name's current list is copied once, all its additions are appended, and the new list is
  // published whole, so a list already handed out never changes.
  for (auto& a : additions) {
    auto it = changed.find(a.name);
    if (it == changed.end()) {
      auto current = m_table.find(a.name);
      it = changed.emplace(a.name, current == m_table.end() ? std::vector<Listener>{} : *current->second).first;
    }
    it->second.push_back(std::move(a.listener));
  }
  for (auto& [name, list] : changed) m_table[name] = std::make_shared<const std::vector<Listener>>(std::move(list));
}

void SignalHub::apply_removals() {
  std::vector<Removal> removals;
  {
    std::lock_guard lock(m_remove_lock);
    removals.swap(m_removals);
  }
  if (removals.empty()) return;
  std::lock_guard table(m_table_lock);
  for (const auto& r : removals) {
    auto it = m_table.find(r.name);
    if (it == m_table.end()) continue;
    auto list = *it->second;
    bool removed = false;
    for (auto l = list.begin(); l != list.end(); ++l) {
      // An id of 0 matches any id and a null owner matches any owner; only the first match is
      // removed per removal. A removal that matches nothing is logged, not thrown.
      if ((r.id == 0 || l->id == r.id) && (r.owner == nullptr || l->owner == r.owner)) {
        list.erase(l);
        removed = true;
        break;
      }
    }
    if (removed) it->second = std::make_shared<const std::vector<Listener>>(std::move(list));
    else if (m_log)
      m_log("Error removing signal " + r.name + " listener. No " + std::to_string(r.id) +
            " matching " + (r.owner ? "owner" : "None"));
  }
}

bool SignalHub::process_queue() {
  if (m_pending.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard pass(m_pass_lock);
  // m_pending is cleared before the changes are taken, so whatever raises it during this pass is
  // not lost.
  m_pending.store(0, std::memory_order_release);
  // Additions are applied before removals, so an unlisten issued right after its add, within one
  // pass, still finds the listener.
  apply_additions();
  apply_removals();
  // Take the queue in batches: one lock per batch, not per signal. Signals queued by handlers
  // land in the next batch of the same pass.
  std::vector<Queued>& batch = m_batch;
  for (;;) {
    {
      std::lock_guard lock(m_signal_lock);
      if (m_queue.empty()) break;
      batch.swap(m_queue);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Queued& q = batch[i];
      // The table changes only under the pass lock, which this pass holds (additions and removals
      // wait for the next pass): it is read here without its lock and without copying the list.
      const std::vector<Listener>* listeners = nullptr;
      if (auto it = m_table.find(q.name); it != m_table.end()) listeners = it->second.get();
      if (listeners) {
        auto start = m_stats ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        for (const auto& l : *listeners) {
          try {
            l.handler(q.origin, q.payload);
          } catch (...) {
            // An error ends the pass; what is still queued goes with the next one, in order.
            if (m_report) m_report(std::current_exception(), "signal " + q.name);
            {
              std::lock_guard lock(m_signal_lock);
              // The rest of this batch goes back ahead of anything queued since, which keeps the
              // order; listeners after the failing one never get this signal. m_pending is raised
              // so the next call does not return at once.
              m_queue.insert(m_queue.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                             std::make_move_iterator(batch.end()));
              if (!m_queue.empty()) m_pending.fetch_add(1, std::memory_order_release);
            }
            batch.clear();
            return true;
          }
        }
        if (m_stats) m_stats->record_signal(q.name, std::chrono::steady_clock::now() - start);
      }
    }
    batch.clear();
  }
  return true;
}

void SignalHub::suspend(std::function<void(const std::string&, const std::string&)> hook) {
  std::lock_guard lock(m_signal_lock);
  // Signals already queued stay in the queue and are still delivered by later passes.
  m_suspended = true;
  m_suspend_hook = std::move(hook);
}

std::vector<std::pair<std::string, size_t>> SignalHub::finish() {
  std::lock_guard pass(m_pass_lock);
  // Only removals are applied, so pending additions are neither counted nor kept. Names whose
  // lists still hold listeners are reported with their counts before the table is emptied.
  apply_removals();
  std::vector<std::pair<std::string, size_t>> left;
  std::lock_guard table(m_table_lock);
  for (const auto& [name, listeners] : m_table)
    if (!listeners->empty()) left.emplace_back(name, listeners->size());
  m_table.clear();
  return left;
}

size_t SignalHub::listener_count(const std::string& name) const {
  std::lock_guard table(m_table_lock);
  auto it = m_table.find(name);
  // Only the applied table is counted; changes no pass has taken yet are not reflected.
  return it == m_table.end() ? 0 : it->second->size();
}

}  // namespace corvel
