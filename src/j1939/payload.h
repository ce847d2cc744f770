#pragma once
// The immutable data bytes of a PDU. Up to 8 bytes (every single-frame PDU) sit inline, so decoding
// a CAN frame never touches the heap; a reassembled transport-protocol message (up to 1785 bytes)
// lives in one shared heap block, so copying the PDU that carries it stays cheap.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace corvel::j1939 {

class Payload {
 public:
  static constexpr std::size_t inline_capacity = 8;

  Payload() = default;
  explicit Payload(std::span<const uint8_t> bytes);

  std::span<const uint8_t> view() const {
    return {m_heap ? m_heap.get() : m_inline.data(), m_size};
  }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  uint8_t operator[](std::size_t i) const { return view()[i]; }
  bool on_heap() const { return static_cast<bool>(m_heap); }

 private:
  std::shared_ptr<const uint8_t[]> m_heap;  // set only when the data exceeds the inline capacity
  std::array<uint8_t, inline_capacity> m_inline{};
  std::size_t m_size = 0;
};

}  // namespace corvel::j1939
