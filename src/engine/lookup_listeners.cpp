/*
 * Keeps lookup listeners grouped by pattern and reruns a pattern's lookup only when a recorded
 * changed path matches it. When the new matches differ from the last ones, it calls that pattern's
 * handlers with both. add and remove edit the table, changed fills the dirty list, and process
 * consumes it; all of them hold m_lock.
 */
#include "engine/lookup_listeners.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>

#include "engine/channel.h"
#include "engine/registry.h"

namespace corvel {

namespace {

// Two lists are equal when they have the same length and, position by position, the same path and
// last, and either the same object pointer (both null included) or objects that report same_as.
bool same_matches(const Matches& a, const Matches& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].last != b[i].last) return false;
    if (a[i].object == b[i].object) continue;
    if (!a[i].object || !b[i].object || !a[i].object->same_as(*b[i].object)) return false;
  }
  return true;
}

}  // namespace

void LookupListeners::add(const std::string& pattern, Listeners::LookupHandler handler, Owner owner) {
  std::lock_guard lock(m_lock);
  // Patterns stay in first-added order with one entry each; a repeated pattern only gains a
  // handler.
  for (auto& [p, list] : m_listeners)
    if (p == pattern) {
      list.emplace_back(std::move(handler), owner);
      return;
    }
  m_listeners.push_back({pattern, {{std::move(handler), owner}}});
}

void LookupListeners::remove(Owner owner) {
  std::lock_guard lock(m_lock);
  // Emptied pattern entries stay in the table, so their previous matches are kept too.
  for (auto& [p, list] : m_listeners) std::erase_if(list, [&](const auto& e) { return e.second == owner; });
}

bool LookupListeners::changed(const std::vector<std::string>& paths) {
  std::lock_guard lock(m_lock);
  bool first = m_dirty.empty();
  m_dirty.insert(m_dirty.end(), paths.begin(), paths.end());
  return first;
}

void LookupListeners::process(const Find& find, Channel* say) {
  std::lock_guard lock(m_lock);
  for (auto& [pattern, listeners] : m_listeners) {
    if (say) say->send(fmt::format("Checking: {}", pattern));
    auto prev = m_previous.find(pattern);
    bool has_prev = prev != m_previous.end();
    // A pattern run before is queried again only if some changed path matches it from the path's
    // start, since Consume anchors at the beginning but not the end. A pattern that does not
    // compile never hits, so after its first run it is skipped.
    if (has_prev) {
      re2::RE2::Options opts;
      opts.set_log_errors(false);
      re2::RE2 re(pattern, opts);
      bool hit = false;
      for (const auto& d : m_dirty) {
        re2::StringPiece input(d);
        if (re.ok() && re2::RE2::Consume(&input, re)) {
          hit = true;
          break;
        }
      }
      if (!hit) continue;
    }
    if (say) say->send(fmt::format("Differences for {}", pattern));
    Matches now = find(pattern);
    if (has_prev && same_matches(now, prev->second)) {
      if (say) say->send(fmt::format("Values identical: {}", pattern));
      continue;
    }
    if (say) say->send(fmt::format("values differ. {}", pattern));
    std::optional<Matches> before;
    // This copy is taken before the next line, because prev points at the same map entry that the
    // assignment overwrites.
    if (has_prev) before = prev->second;
    m_previous[pattern] = now;
    auto copy = listeners;
    for (const auto& [handler, owner] : copy) handler(now, before ? &*before : nullptr);
  }
  m_dirty.clear();
}

}  // namespace corvel
