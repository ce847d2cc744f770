/*
 * Implements the backend-independent part of a CAN bus. Public calls check the shut-down flag and
 * validate frames, then hand over to the backend's virtual *_internal hooks. Registered send taps
 * receive a copy of each sent frame, marked as transmitted and stamped with the local time.
 * Periodic tasks are held as weak pointers under m_mutex and stopped on shutdown or destruction.
 * m_tap_lock guards the tap list, and the atomic m_tap_count lets sends skip that lock while no
 * taps exist.
 */
#include "canio/bus.h"

#include <cerrno>

#include "canio/cyclic_send_task.h"
#include "canio/errors.h"

namespace corvel::canio {

const char* to_string(BusState state) {
  switch (state) {
    case BusState::ErrorActive: return "error-active";
    case BusState::ErrorPassive: return "error-passive";
    case BusState::BusOff: return "bus-off";
  }
  return "unknown";
}

// Wall-clock seconds since the epoch as a double; used for tap timestamps.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void validate_frame(const Message& frame) {
  if (frame.dlc > Message::max_data)
    throw CanOperationError("Invalid frame: DLC " + std::to_string(frame.dlc) + " is above 8", EINVAL);
  // The 11-bit and 29-bit identifier limits.
  const uint32_t limit = frame.is_extended_id ? 0x1FFFFFFFu : 0x7FFu;
  if (frame.arbitration_id > limit)
    throw CanOperationError(std::string("Invalid frame: identifier out of range for a ") +
                                (frame.is_extended_id ? "29-bit" : "11-bit") + " frame",
                            EINVAL);
}

Bus::~Bus() {
  // Backends call shutdown() in their own destructors (the hooks are gone by now); this only
  // makes sure no periodic task outlives the object it sends through.
  std::vector<std::weak_ptr<CyclicSendTask>> tasks;
  {
    // The list is taken under the lock and the tasks are stopped outside it; tasks already
    // released are skipped.
    std::lock_guard lock(m_mutex);
    tasks.swap(m_tasks);
  }
  for (auto& weak : tasks)
    if (auto task = weak.lock()) task->stop();
}

void Bus::send(const Message& frame) {
  if (m_shut_down.load(std::memory_order_acquire)) throw CanOperationError(texts::bus_shut_down);
  validate_frame(frame);
  send_internal(frame);
  // The count is read relaxed, so a tap added while this frame is being sent may or may not see
  // it.
  if (m_tap_count.load(std::memory_order_relaxed) != 0) call_send_taps(frame);
}

void Bus::send_burst(std::span<const Message> frames, std::size_t& sent) {
  sent = 0;
  if (m_shut_down.load(std::memory_order_acquire)) throw CanOperationError(texts::bus_shut_down);
  // Every frame is validated before any is sent, so one bad frame sends nothing.
  for (const auto& frame : frames) validate_frame(frame);
  // The taps see what went out, also when a later frame was refused.
  struct Taps {
    Bus& bus;
    std::span<const Message> frames;
    std::size_t& sent;
    // This destructor also runs when send_burst_internal throws: with 5 frames and the third
    // refused, sent is 2 and the taps see the first two.
    ~Taps() {
      if (bus.m_tap_count.load(std::memory_order_relaxed) != 0)
        for (std::size_t i = 0; i < sent && i < frames.size(); ++i) bus.call_send_taps(frames[i]);
    }
  } taps{*this, frames, sent};
  send_burst_internal(frames, sent);
}

void Bus::send_burst_internal(std::span<const Message> frames, std::size_t& sent) {
  // `sent` grows only after each successful send, so on a throw it counts the frames that went
  // out.
  for (const auto& frame : frames) {
    send_internal(frame);
    ++sent;
  }
}

uint64_t Bus::add_send_tap(SendTap tap) {
  std::lock_guard lock(m_tap_lock);
  // Ids come from a counter and identify the tap for remove_send_tap; an unknown id removes
  // nothing.
  const uint64_t id = m_next_tap++;
  m_taps.emplace_back(id, std::move(tap));
  m_tap_count.store(m_taps.size(), std::memory_order_relaxed);
  return id;
}

void Bus::remove_send_tap(uint64_t id) {
  std::lock_guard lock(m_tap_lock);
  std::erase_if(m_taps, [id](const auto& entry) { return entry.first == id; });
  m_tap_count.store(m_taps.size(), std::memory_order_relaxed);
}

void Bus::call_send_taps(const Message& frame) {
  // The caller's frame is left untouched; the timestamp is taken before waiting on the lock.
  Message sent = frame;
  sent.is_rx = false;
  sent.timestamp = now_seconds();
  std::lock_guard lock(m_tap_lock);
  for (const auto& [id, tap] : m_taps) {
    try {
      tap(sent);
    } catch (...) {
      // A failing monitor must not turn a sent frame into a send error.
    }
  }
}

std::optional<Message> Bus::recv(Duration timeout) {
  if (m_shut_down.load(std::memory_order_acquire)) throw CanOperationError(texts::bus_shut_down);
  // A negative timeout is treated as zero.
  if (timeout.count() < 0) timeout = Duration::zero();
  return recv_internal(timeout);
}

std::shared_ptr<CyclicSendTask> Bus::send_periodic(const Message& frame, Duration period,
                                                   std::optional<Duration> duration) {
  std::lock_guard lock(m_mutex);
  // Both the check and the registration happen under m_mutex, which shutdown also holds while
  // setting the flag, so a new task is either refused or in the list that shutdown stops.
  if (m_shut_down.load(std::memory_order_relaxed)) throw CanOperationError(texts::bus_shut_down);
  auto task = std::make_shared<CyclicSendTask>(*this, frame, period, duration);
  // Entries of tasks the callers already released are pruned, so the list does not grow.
  std::erase_if(m_tasks, [](const auto& weak) { return weak.expired(); });
  m_tasks.push_back(task);
  return task;
}

void Bus::shutdown() {
  std::vector<std::weak_ptr<CyclicSendTask>> tasks;
  {
    std::lock_guard lock(m_mutex);
    // Later calls return at once; only the first one stops the tasks and calls shutdown_internal.
    if (m_shut_down.load(std::memory_order_relaxed)) return;
    m_shut_down.store(true, std::memory_order_release);
    tasks.swap(m_tasks);
  }
  for (auto& weak : tasks)
    if (auto task = weak.lock()) task->stop();
  // The backend hook runs after every live task has been told to stop.
  shutdown_internal();
}

bool Bus::is_shut_down() const { return m_shut_down.load(std::memory_order_acquire); }

}  // namespace corvel::canio
