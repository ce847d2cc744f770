/*
 * Implements the registry as one vector of path/object pairs and adds two path-string helpers.
 * Each member that reads or changes the vector holds the one mutex for the whole call, so every
 * call sees a consistent table. Entries keep their first-registration order because set() replaces
 * an existing object in place and only appends new paths. set() and erase() also raise the version
 * counter.
 */
#include "engine/registry.h"

#include <fmt/format.h>

#include "engine/errors.h"

namespace corvel {

std::string RegistryObject::text() const {
  return fmt::format("<{} object at {}>", type_name(), static_cast<const void*>(this));
}

bool Registry::set(const std::string& path, RegistryObjectPtr object) {
  std::lock_guard lock(m_mutex);
  // The version rises before the search, so replacing an object with itself still counts as a
  // change.
  m_version.fetch_add(1, std::memory_order_acq_rel);
  for (auto& e : m_entries) {
    if (e.first == path) {
      e.second = std::move(object);
      return false;
    }
  }
  m_entries.emplace_back(path, std::move(object));
  return true;
}

void Registry::erase(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_version.fetch_add(1, std::memory_order_acq_rel);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->first == path) {
      m_entries.erase(it);
      return;
    }
  }
  throw KeyError(fmt::format("'{}'", path));
}

RegistryObjectPtr Registry::get(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  for (const auto& e : m_entries)
    if (e.first == path) return e.second;
  return nullptr;
}

std::vector<Registry::Entry> Registry::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_entries;
}

std::vector<std::string> Registry::paths() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  out.reserve(m_entries.size());
  for (const auto& e : m_entries) out.push_back(e.first);
  return out;
}

size_t Registry::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

std::string join_path(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '/';
    out += pieces[i];
  }
  return out;
}

std::string last_segment(const std::string& path) {
  auto slash = path.rfind('/');
  // "a/b/c" gives "c"; a path without a slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace corvel
