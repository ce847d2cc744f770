/*
 * Keeps byte strings keyed by space and pointer in an ordered map under one mutex, so any thread
 * may call it; get returns its own copy of the value.
 */
#include "sim/sim_object_store.h"

namespace corvel::sim {

void SimObjectStore::put(int space, uint32_t pointer, Bytes value) {
  std::lock_guard lock(m_mutex);
  m_objects[{space, pointer}] = std::move(value);
}

std::optional<SimObjectStore::Bytes> SimObjectStore::get(int space, uint32_t pointer) const {
  std::lock_guard lock(m_mutex);
  auto it = m_objects.find({space, pointer});
  if (it == m_objects.end()) return std::nullopt;
  return it->second;
}

int SimObjectStore::erase(int space, uint32_t pointer, int count) {
  std::lock_guard lock(m_mutex);
  // The range is half-open, [pointer, pointer+count), and a count of 0 or less erases nothing.
  const auto first = m_objects.lower_bound({space, pointer});
  const auto last =
      m_objects.lower_bound({space, pointer + static_cast<uint32_t>(count > 0 ? count : 0)});
  int erased = 0;
  // For example, with objects at 0x10, 0x11 and 0x20, erase(space, 0x10, 16) removes the first two
  // and returns 2.
  for (auto it = first; it != last; ++erased) it = m_objects.erase(it);
  return erased;
}

std::size_t SimObjectStore::size() const {
  std::lock_guard lock(m_mutex);
  return m_objects.size();
}

}  // namespace corvel::sim
