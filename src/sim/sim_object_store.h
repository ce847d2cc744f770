#pragma once
// The memory of a simulated device as spatial addressing sees it: objects of any number of bytes,
// each named by its space (the DM14 pointer extension) and its 24-bit pointer. Thread-safe, so a
// test or a bench command may look at or seed the store while the device serves the bus.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvel::sim {

class SimObjectStore {
 public:
  using Bytes = std::vector<uint8_t>;

  void put(int space, uint32_t pointer, Bytes value);
  std::optional<Bytes> get(int space, uint32_t pointer) const;
  // Removes the objects at `pointer` .. `pointer + count - 1` of `space`; returns how many existed.
  int erase(int space, uint32_t pointer, int count);
  std::size_t size() const;

 private:
  mutable std::mutex m_mutex;  // guards m_objects
  std::map<std::pair<int, uint32_t>, Bytes> m_objects;
};

}  // namespace corvel::sim
