#include "j1939/service/receive_taps.h"

#include <vector>

#include "can/can_bus.h"

namespace corvel::j1939 {

namespace {

// The very frame, not just one with the same identifier and data: the reception time and the
// channel tell two sendings of one frame apart.
bool same_reception(const canio::Message& a, const canio::Message& b) {
  return a.same_frame(b) && a.timestamp == b.timestamp && a.is_rx == b.is_rx && a.channel == b.channel;
}

}  // namespace

void ReceiveTaps::attach(const std::shared_ptr<can::CanBus>& bus) {
  if (!bus) return;
  detach(bus->path());
  auto first = std::make_shared<First>();
  const uint64_t id = bus->add_receive_tap([first, handler = m_handler](const canio::Message& frame) {
    if (!first->known.load(std::memory_order_relaxed)) {
      // One reader thread per bus: nobody else writes here.
      first->frame = frame;
      first->known.store(true, std::memory_order_release);
    }
    handler(frame);
  });
  std::lock_guard lock(m_lock);
  m_taps[bus->path()] = Tap{bus, id, std::move(first), false};
}

void ReceiveTaps::remove(const Tap& tap) {
  if (auto bus = tap.bus.lock()) bus->remove_receive_tap(tap.id);
}

void ReceiveTaps::detach(const std::string& path) {
  std::optional<Tap> gone;
  {
    std::lock_guard lock(m_lock);
    auto it = m_taps.find(path);
    if (it == m_taps.end()) return;
    gone = std::move(it->second);
    m_taps.erase(it);
  }
  remove(*gone);
}

void ReceiveTaps::detach_all() {
  std::map<std::string, Tap, std::less<>> gone;
  {
    std::lock_guard lock(m_lock);
    gone.swap(m_taps);
  }
  for (const auto& [path, tap] : gone) remove(tap);
}

bool ReceiveTaps::taken(const std::string& origin, const canio::Message& frame) {
  std::lock_guard lock(m_lock);
  auto it = m_taps.find(origin);
  if (it == m_taps.end()) return false;
  Tap& tap = it->second;
  if (tap.caught_up) return true;
  // The signal queue's lock orders the tap's write before this read of a frame it handled.
  if (!tap.first->known.load(std::memory_order_acquire)) return false;
  if (!same_reception(frame, tap.first->frame)) return false;  // queued before the tap existed
  tap.caught_up = true;
  return true;
}

}  // namespace corvel::j1939
