#include "ravuzo/service/transmitter.h"

#include <cerrno>
#include <thread>

#include "canio/bus.h"
#include "canio/errors.h"
#include "ravuzo/protocol.h"

namespace corvel::ravuzo {

Transmitter::Transmitter(std::shared_ptr<canio::Bus> bus, std::shared_ptr<TransmitQueue> queue,
                         ToolAddress tool_address)
    : m_bus(std::move(bus)), m_queue(std::move(queue)), m_tool_address(std::move(tool_address)) {
  m_frame.is_extended_id = true;
  m_frame.is_rx = false;
}

uint32_t Transmitter::request_id(uint8_t device, uint8_t tool) {
  return 0x18D60000u + uint32_t{device} * 256u + tool;
}

void Transmitter::run(std::stop_token stop) {
  if (!m_bus) return;
  while (m_running.load() && !stop.stop_requested()) {
    auto request = m_queue->pop(poll_interval);
    if (!request) continue;
    send(*request);
  }
}

void Transmitter::send(const Request& request) {
  encode_into(m_encoded, static_cast<uint8_t>(request.command), request.payload);
  m_frame.arbitration_id = request_id(request.address, m_tool_address());
  const std::span<const uint8_t> bytes(m_encoded);
  for (std::size_t at = 0; at < bytes.size(); at += canio::Message::max_data) {
    m_frame.set_payload(bytes.subspan(at, std::min(canio::Message::max_data, bytes.size() - at)));
    send_frame();
  }
}

void Transmitter::send_frame() {
  for (int retries = 0;; ++retries) {
    try {
      m_bus->send(m_frame);
      return;
    } catch (const canio::CanOperationError& e) {
      if (e.error_code() != ENOBUFS || retries >= enobufs_retries) throw;
    }
    std::this_thread::sleep_for(enobufs_pause);
  }
}

}  // namespace corvel::ravuzo
