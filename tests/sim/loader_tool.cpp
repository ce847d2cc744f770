/*
 * Implements the tool side of the loader protocol for the tests. request() encodes a command with
 * its payload and cuts it into extended CAN frames. receive() gathers answer frames per device in
 * m_buffers until ravuzo::decode yields a whole frame, then drops that buffer. binary_records and
 * chunk_payloads turn Intel HEX text into the binary records and PROGRAM_FLASH payloads the tests
 * send.
 */
#include "sim/loader_tool.h"

#include <stdexcept>
#include <string>

#include "ravuzo/errors.h"
#include "ravuzo/protocol.h"

namespace corvel::sim::test {

std::vector<canio::Message> LoaderTool::request(uint8_t device, RAVuzoCommand command,
                                                std::span<const uint8_t> payload) const {
  const Bytes stuffed = ravuzo::encode(command, payload);
  std::vector<canio::Message> frames;
  canio::Message frame;
  // The device goes in the second byte and the tool in the low byte, so device 17 and tool 39 give
  // 0x18D61127.
  frame.arbitration_id = 0x18D60000u | uint32_t{device} << 8 | m_address;
  frame.is_extended_id = true;
  // An 11-byte encoded request becomes frames of 8 and 3 bytes.
  for (std::size_t at = 0; at < stuffed.size(); at += 8) {
    frame.set_payload(std::span<const uint8_t>(stuffed).subspan(
        at, std::min<std::size_t>(8, stuffed.size() - at)));
    frames.push_back(frame);
  }
  return frames;
}

std::optional<Answer> LoaderTool::receive(const canio::Message& frame) {
  // Only bits 8 to 23 are compared, which are 0xD6 and this tool as destination; the top bits are
  // not checked.
  if (!frame.is_extended_id ||
      (frame.arbitration_id & 0xFFFF00u) != (0xD60000u | uint32_t{m_address} << 8))
    return std::nullopt;
  const auto device = static_cast<uint8_t>(frame.arbitration_id & 0xFF);
  Bytes& buffer = m_buffers[device];
  const auto data = frame.payload();
  buffer.insert(buffer.end(), data.begin(), data.end());
  try {
    // Decoding is tried after each frame, and an IncompleteFrameError leaves the buffer in place
    // to grow with the next frame.
    const Bytes decoded = ravuzo::decode(buffer);
    m_buffers.erase(device);
    const auto payload = ravuzo::frame_payload(decoded);
    return Answer{device, ravuzo::frame_command(decoded), Bytes(payload.begin(), payload.end())};
  } catch (const ravuzo::IncompleteFrameError&) {
    return std::nullopt;
  } catch (const ravuzo::CrcMismatchError&) {
    ++m_crc_errors;
  } catch (const ravuzo::InvalidFrameError&) {
    ++m_invalid_frames;
  }
  // After a CRC or framing error the collection is discarded, so the device's next frame starts a
  // new one.
  m_buffers.erase(device);
  return std::nullopt;
}

std::vector<Answer> LoaderTool::receive_all(std::span<const canio::Message> frames) {
  std::vector<Answer> answers;
  for (const auto& frame : frames)
    if (auto answer = receive(frame)) answers.push_back(std::move(*answer));
  return answers;
}

std::vector<Bytes> binary_records(std::string_view hex_text) {
  std::vector<Bytes> records;
  std::size_t at = 0;
  while (at < hex_text.size()) {
    std::size_t end = hex_text.find('\n', at);
    if (end == std::string_view::npos) end = hex_text.size();
    // Each line is cut at the newline and trimmed of trailing CR and spaces, so CRLF text parses
    // and blank lines are skipped.
    std::string_view line = hex_text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    // A valid line is a colon followed by whole hex byte pairs, which always gives an odd length.
    if (line.front() != ':' || line.size() % 2 != 1)
      throw std::invalid_argument("not an Intel HEX record: " + std::string(line));
    Bytes record;
    for (std::size_t i = 1; i < line.size(); i += 2)
      record.push_back(
          static_cast<uint8_t>(std::stoul(std::string(line.substr(i, 2)), nullptr, 16)));
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<Bytes> chunk_payloads(const std::vector<Bytes>& records, std::size_t per_chunk) {
  std::vector<Bytes> chunks;
  for (std::size_t i = 0; i < records.size(); i += per_chunk) {
    Bytes chunk;
    // The last chunk holds the remainder, so 40 records at 16 per chunk give chunks of 16, 16 and
    // 8 records.
    for (std::size_t j = i; j < std::min(records.size(), i + per_chunk); ++j)
      chunk.insert(chunk.end(), records[j].begin(), records[j].end());
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace corvel::sim::test
