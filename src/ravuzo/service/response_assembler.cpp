/*
 * Turns CAN frames sent to the tool into decoded loader responses. loader_sender filters frames by
 * identifier and yields the source address. add appends each frame's data to that sender's buffer
 * and calls the decoder only when the buffer could hold a whole frame. A complete frame clears the
 * buffer and is split into command and payload. Every error path clears the buffer too, so the
 * sender's next frame starts a new collection.
 */
#include "ravuzo/service/response_assembler.h"

#include <fmt/format.h>

#include "ravuzo/protocol.h"

namespace corvel::ravuzo {

namespace {
// Keeps bits 8 to 23 (PDU format and PDU specific), so priority, data page and source bits never
// affect the match.
constexpr uint32_t pdu_format_mask = 0xFFFF00;
constexpr uint32_t loader_pdu_format = 0xD6;
}  // namespace

UnknownCommandError::UnknownCommandError(uint8_t code)
    : RavuzoError(fmt::format("Unknown loader command 0x{:02x}", code)), m_code(code) {}

std::optional<uint8_t> loader_sender(const canio::Message& frame, uint8_t tool_address) {
  if (!frame.is_extended_id || frame.is_remote_frame || frame.is_error_frame) return std::nullopt;
  // Example: 0x18D62711 & 0xFFFF00 = 0xD62700, and tool 39 (0x27) gives 0xD6 << 16 | 0x27 << 8 =
  // 0xD62700, so it matches; the sender is 0x11 = 17.
  if ((frame.arbitration_id & pdu_format_mask) != (loader_pdu_format << 16 | uint32_t{tool_address} << 8))
    return std::nullopt;
  return static_cast<uint8_t>(frame.arbitration_id & 0xFF);
}

std::optional<Response> ResponseAssembler::add(const canio::Message& frame, uint8_t tool_address) {
  const auto sender = loader_sender(frame, tool_address);
  if (!sender) return std::nullopt;
  // Indexed by a uint8_t into 256 buffers, so any source address has its own collection.
  auto& buffer = m_buffers[*sender];
  const auto data = frame.payload();
  buffer.insert(buffer.end(), data.begin(), data.end());
  // Most frames of a long answer do not end in EOT: no need to ask the decoder.
  if (buffer.empty() || (buffer.back() != EOT && buffer.front() == SOH)) {
    // The limit is checked after appending: exactly buffer_limit bytes still wait, and one more
    // byte drops the collection.
    if (buffer.size() <= buffer_limit) return std::nullopt;
    buffer.clear();
    throw InvalidFrameError(fmt::format("No end of frame after {} bytes", buffer_limit));
  }
  std::vector<uint8_t> decoded;
  try {
    decoded = decode(buffer);
  } catch (const IncompleteFrameError&) {
    if (buffer.size() <= buffer_limit) return std::nullopt;
    buffer.clear();
    throw InvalidFrameError(fmt::format("No end of frame after {} bytes", buffer_limit));
  } catch (...) {
    // Any other decoder error, such as a CRC mismatch, drops the collection before it propagates.
    buffer.clear();
    throw;
  }
  // Cleared before the command check, so an UnknownCommandError also leaves this sender ready for
  // a new frame.
  buffer.clear();
  const uint8_t code = frame_command(decoded);
  const auto command = to_command(code);
  if (!command) throw UnknownCommandError(code);
  const auto payload = frame_payload(decoded);
  // The payload is copied into the Response because `decoded` ends with this call.
  return Response{*sender, *command, std::vector<uint8_t>(payload.begin(), payload.end())};
}

void ResponseAssembler::clear() {
  // Drops partial collections of all 256 senders.
  for (auto& buffer : m_buffers) buffer.clear();
}

}  // namespace corvel::ravuzo
