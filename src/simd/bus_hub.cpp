/*
 * Implements both directions of a BusHub. send() passes a client frame to the virtual bus and
 * counts refusals. The reader thread queues device frames under m_mutex, and take_pending() drains
 * that queue for the I/O thread.
 */
#include "simd/bus_hub.h"

#include <chrono>

#include "canio/errors.h"

namespace corvel::simd {

BusHub::BusHub(std::string name, std::function<void()> wake)
    : m_name(std::move(name)),
      m_wake(std::move(wake)),
      m_bus(m_name),
      m_reader([this](std::stop_token stop) { read_loop(stop); }) {}

BusHub::~BusHub() {
  m_reader.request_stop();
  m_bus.shutdown();  // wakes the reader out of recv
  m_reader.join();
}

void BusHub::send(const canio::Message& frame) {
  try {
    m_bus.send(frame);
  } catch (const canio::CanError&) {
    std::lock_guard lock(m_mutex);
    ++m_refused;
  }
}

// When `out` is empty, swapping hands over the whole queue without copying and leaves m_pending
// empty either way.
void BusHub::take_pending(std::vector<canio::Message>& out) {
  std::lock_guard lock(m_mutex);
  if (out.empty()) {
    out.swap(m_pending);
    return;
  }
  out.insert(out.end(), m_pending.begin(), m_pending.end());
  m_pending.clear();
}

std::size_t BusHub::refused() const {
  std::lock_guard lock(m_mutex);
  return m_refused;
}

void BusHub::read_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<canio::Message> frame;
    try {
      frame = m_bus.recv(std::chrono::seconds(1));
    } catch (const canio::CanError&) {
      return;  // shut down
    }
    if (!frame) continue;
    bool first;
    {
      std::lock_guard lock(m_mutex);
      // The wake callback fires only when the queue goes from empty to non-empty. After
      // take_pending() empties it, the next frame counts as first again, so one wake covers a
      // batch.
      first = m_pending.empty();
      m_pending.push_back(std::move(*frame));
    }
    if (first) m_wake();
  }
}

}  // namespace corvel::simd
