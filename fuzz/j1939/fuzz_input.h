#pragma once
// FuzzInput: a fuzz input read as a stream of operand bytes; past its end every byte reads 0.
// Addresses are drawn mostly from a few that meet each other often (the tool's 39, a device,
// null, global), so sessions between the same peers actually happen.
#include <cstddef>
#include <cstdint>

namespace corvel::j1939::fuzzing {

class FuzzInput {
public:
  static constexpr int tool_address = 39;

  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool empty() const { return m_pos >= m_size; }
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  // A few addresses that meet each other often, or any byte.
  int address() {
    static constexpr int common[] = {tool_address, 128, 0, 255, 254, 250, tool_address, 128};
    const uint8_t b = byte();
    return b < 0xC0 ? common[b % 8] : b;
  }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

}  // namespace corvel::j1939::fuzzing
