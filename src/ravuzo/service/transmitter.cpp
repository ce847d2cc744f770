/*
 * Sends loader requests as bursts of CAN frames. run pops the queue every poll_interval and, under
 * m_send_lock, calls send_locked. send_locked encodes into m_encoded, slices the bytes into
 * m_frames and hands them to send_frames, which retries on ENOBUFS. send_now takes the same lock
 * from another thread; its error is stored in m_failure and clears m_running, and run rethrows it
 * when its loop ends.
 */
#include "ravuzo/service/transmitter.h"

#include <cerrno>
#include <thread>

#include "canio/bus.h"
#include "canio/errors.h"
#include "ravuzo/protocol.h"

namespace corvel::ravuzo {

Transmitter::Transmitter(std::shared_ptr<canio::Bus> bus, std::shared_ptr<TransmitQueue> queue,
                         ToolAddress tool_address)
    : m_bus(std::move(bus)), m_queue(std::move(queue)), m_tool_address(std::move(tool_address)) {}

uint32_t Transmitter::request_id(uint8_t device, uint8_t tool) {
  // Example: device 17, tool 39 gives 0x18D60000 + 0x1100 + 0x27 = 0x18D61127.
  return 0x18D60000u + uint32_t{device} * 256u + tool;
}

void Transmitter::run(std::stop_token stop) {
  // Without a bus it returns at once and leaves the queue untouched.
  if (!m_bus) return;
  while (m_running.load() && !stop.stop_requested()) {
    auto request = m_queue->pop(poll_interval);
    // A timeout loops back so the running flag and the stop token are checked again.
    if (!request) continue;
    std::lock_guard lock(m_send_lock);
    // Checked again after locking, since send_now may have failed and stopped the transmitter
    // while this thread waited; the popped request is then dropped.
    if (!m_running.load()) break;
    send_locked(*request);
  }
  std::lock_guard lock(m_send_lock);
  // m_failure is read under the lock that send_now writes it under. A send error of this thread's
  // own loop has already left run by propagating.
  if (m_failure) std::rethrow_exception(m_failure);
}

void Transmitter::send(const Request& request) {
  std::lock_guard lock(m_send_lock);
  send_locked(request);
}

bool Transmitter::send_now(const Request& request) {
  if (!m_bus) return false;
  std::lock_guard lock(m_send_lock);
  if (!m_running.load()) return false;
  try {
    send_locked(request);
    return true;
  } catch (...) {
    // Stored rather than thrown, so run ends with it.
    m_failure = std::current_exception();
    m_running.store(false);
    return false;
  }
}

void Transmitter::send_locked(const Request& request) {
  encode_into(m_encoded, static_cast<uint8_t>(request.command), request.payload);
  const uint32_t id = request_id(request.address, m_tool_address());
  const std::span<const uint8_t> bytes(m_encoded);
  // Ceiling division: 20 encoded bytes with max_data 8 give 3 frames of 8, 8 and 4 bytes.
  const std::size_t count = (bytes.size() + canio::Message::max_data - 1) / canio::Message::max_data;
  // Only grown, never shrunk; the span below passes only `count` frames, so leftover frames from a
  // longer request are not sent.
  if (m_frames.size() < count) m_frames.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    canio::Message& frame = m_frames[i];
    frame.is_extended_id = true;
    frame.is_rx = false;
    frame.arbitration_id = id;
    const std::size_t at = i * canio::Message::max_data;
    frame.set_payload(bytes.subspan(at, std::min(canio::Message::max_data, bytes.size() - at)));
  }
  send_frames(std::span<const canio::Message>(m_frames.data(), count));
}

void Transmitter::send_frames(std::span<const canio::Message> frames) {
  // The whole request in one burst; a refused frame is retried from there on.
  int retries = 0;
  while (!frames.empty()) {
    std::size_t sent = 0;
    try {
      // `sent` reports how many frames went out before a throw.
      m_bus->send_burst(frames, sent);
      return;
    } catch (const canio::CanOperationError& e) {
      // Resends start at the first frame not sent; min keeps the subspan in range.
      frames = frames.subspan(std::min(sent, frames.size()));
      if (sent > 0) retries = 0;  // the count is per CAN frame
      // Any other error code, or ENOBUFS after enobufs_retries failures in a row without progress,
      // goes to the caller.
      if (e.error_code() != ENOBUFS || retries >= enobufs_retries) throw;
      ++retries;
    }
    // Reached only after a caught ENOBUFS, because success returns.
    std::this_thread::sleep_for(enobufs_pause);
  }
}

}  // namespace corvel::ravuzo
