/*
 * Runs the memory-access exchanges with devices. request() checks and queues an access,
 * dispatch_locked opens the next one with a DM14 at user level, the DM15 and DM16 handlers advance
 * the outstanding access and push its expiry later, and expire_locked abandons it once its time is
 * up. Only one access is outstanding at a time, held in m_outstanding with its value and expiry.
 * Every PDU leaves through the port, which also supplies the tool address and the key constants.
 */
#include "j1939/service/memaccess_client.h"

#include <fmt/format.h>

#include "j1939/memaccess/dm14.h"
#include "j1939/memaccess/dm16.h"
#include "j1939/protocol.h"

namespace corvel::j1939 {

namespace {

// The key the closing DM14s (failed and complete) carry.
constexpr int NO_KEY = 65535;
// Only a proceed whose seed differs from NO_SEED triggers the key step.
constexpr int NO_SEED = 65535;

}  // namespace

void MemoryAccessClient::request(MemoryAccess access) {
  check_memory_access(access);
  m_queue.push(std::move(access));
}

std::string MemoryAccessClient::result_prefix(const MemoryAccess& access) const {
  return fmt::format("{};{};{};", access.device_address, access.space, access.object);
}

void MemoryAccessClient::send_dm14(const MemoryAccess& access, DM14Command command, int key, int length) {
  m_port.send_pdu(DM14({.device_address = access.device_address,
                        .tool_address = m_port.tool_address(),
                        .command = command,
                        .pointer = access.object,
                        .pointer_extension = access.space,
                        .length = length,
                        .key = key,
                        .priority = Priority::LOWER}));
}

void MemoryAccessClient::expire_locked(double now) {
  // Expiry is inclusive: with expiry 11.0, a pass at now 11.0 gives the access up.
  if (!m_outstanding || now < m_outstanding->expiry) return;
  const MemoryAccess access = m_outstanding->access;
  // Cleared before sending, so the next dispatch pass can open a queued access; a failed read
  // publishes its prefix with empty data, e.g. "5;0;16;".
  m_outstanding.reset();
  send_dm14(access, DM14Command::OPERATION_FAILED, NO_KEY, 1);
  if (access.operation == DM14Command::READ) m_port.publish_read(result_prefix(access));
}

void MemoryAccessClient::dispatch_locked(double now) {
  if (m_outstanding) return;
  auto next = m_queue.pop();
  if (!next) return;
  send_dm14(*next, next->operation, USER_LEVEL, next->length);
  // The expiry counts from the send: a timeout of 1.0 at now 10.0 gives 11.0. value starts as the
  // access's data.
  m_outstanding = Outstanding{.access = *next, .value = next->data, .expiry = now + next->timeout};
}

void MemoryAccessClient::on_dm15_locked(const DM15& dm15, double now) {
  if (!m_outstanding || dm15.device_address() != m_outstanding->access.device_address) return;
  switch (dm15.status()) {
    case DM15Status::OPERATION_COMPLETED: {
      // Moved out and cleared before the callbacks, so they and the following dispatch see no
      // outstanding access.
      const Outstanding done = std::move(*m_outstanding);
      m_outstanding.reset();
      if (done.access.operation == DM14Command::WRITE && done.value)
        m_port.write_completed(done.access.device_address, done.access.space, done.access.object, *done.value);
      if (done.access.on_completed) done.access.on_completed();
      // The exchange is closed only when nothing else waits: the next access opens a new one, at
      // once rather than with the job's next pass.
      if (m_queue.empty())
        send_dm14(done.access, DM14Command::OPERATION_COMPLETE, NO_KEY, 1);
      else
        dispatch_locked(now);
      return;
    }
    case DM15Status::PROCEED: {
      Outstanding& current = *m_outstanding;
      current.expiry += EXTENSION;
      // A proceed with length 0 and a seed asks for the key; one with a length and no seed asks a
      // write for its data; any other proceed only moves the expiry.
      if (dm15.length() == 0 && dm15.seed() != NO_SEED) {
        const uint16_t key = derive_key(static_cast<uint32_t>(dm15.seed()), USER_LEVEL, m_port.key_constants());
        // The access's own length: an erase of several objects stays one of several.
        send_dm14(current.access, current.access.operation, key, current.access.length);
      } else if (dm15.length() > 0 && dm15.seed() == NO_SEED &&
                 current.access.operation == DM14Command::WRITE) {
        send_write_data(current);
      }
      return;
    }
    case DM15Status::BUSY:
    case DM15Status::OPERATION_FAILED:
      // Decoded but not acted on: the access ends by its timeout.
      return;
  }
}

void MemoryAccessClient::send_write_data(const Outstanding& outstanding) {
  if (!outstanding.value) return;
  std::vector<uint8_t> payload;
  // An integer goes as the fixed integer payload; text goes as the text payload, which may be
  // longer than 8 bytes.
  if (const auto* number = std::get_if<uint32_t>(&*outstanding.value)) {
    const auto frame = dm16_integer_payload(*number);
    payload.assign(frame.begin(), frame.end());
  } else {
    payload = dm16_text_payload(std::get<std::vector<uint8_t>>(*outstanding.value));
  }
  // More than 8 bytes leave as a multi-packet message through the transport protocol.
  m_port.send_pdu(PDU({.data = payload,
                       .sa = m_port.tool_address(),
                       .pf = J1939_PF_DM16,
                       .ps = outstanding.access.device_address,
                       .priority = Priority::LOWEST,
                       .is_rx = false,
                       .is_tp = payload.size() > 8}));
}

void MemoryAccessClient::on_dm16_locked(const PDU& pdu) {
  if (!m_outstanding || pdu.sa() != m_outstanding->access.device_address) return;
  const auto data =
      dm16_received_data(pdu.data(), pdu.is_tp() ? DM16Framing::MULTI_PACKET : DM16Framing::SINGLE_FRAME);
  // Data that dm16_received_data rejects is ignored: no extension and nothing published.
  if (!data) return;
  // Once the device has sent data, a later completion no longer calls write_completed for this
  // access.
  m_outstanding->value.reset();
  m_outstanding->expiry += EXTENSION;
  m_port.publish_read(result_prefix(m_outstanding->access) + hex_text(*data));
}

}  // namespace corvel::j1939
