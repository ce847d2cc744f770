#pragma once
// The tool's side of the loader protocol for the simulator's tests, built from the loader's value
// library alone: requests cut into CAN frames of 8 bytes, answers collected per device and run
// through the loader's decoder, as the loader service does it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "canio/message.h"
#include "ravuzo/command.h"

namespace corvel::sim::test {

using Bytes = std::vector<uint8_t>;
using ravuzo::RAVuzoCommand;

struct Answer {
  uint8_t device = 0;
  uint8_t command = 0;
  Bytes payload;
  bool operator==(const Answer&) const = default;
};

class LoaderTool {
 public:
  explicit LoaderTool(uint8_t address = 39) : m_address(address) {}
  uint8_t address() const { return m_address; }

  // The CAN frames of one request: identifier 0x18D6<device><tool>, 8 data bytes each, the last
  // one holding the rest.
  std::vector<canio::Message> request(uint8_t device, RAVuzoCommand command,
                                      std::span<const uint8_t> payload = {}) const;

  // Takes one CAN frame off the bus; the answer once a frame from a device to this tool is
  // complete. Frames for other addresses are ignored. A collection that fails to decode is
  // dropped and counted.
  std::optional<Answer> receive(const canio::Message& frame);
  // Every answer the frames complete, in order.
  std::vector<Answer> receive_all(std::span<const canio::Message> frames);

  std::size_t crc_errors() const { return m_crc_errors; }
  std::size_t invalid_frames() const { return m_invalid_frames; }
  // Whether bytes from the device wait for the rest of a frame.
  bool collecting(uint8_t device) const { return m_buffers.contains(device); }

 private:
  uint8_t m_address;
  std::map<uint8_t, Bytes> m_buffers;
  std::size_t m_crc_errors = 0;
  std::size_t m_invalid_frames = 0;
};

// The records of Intel HEX text in the binary form the loader sends them: byte count, address
// high, address low, type, data, checksum; one entry per line.
std::vector<Bytes> binary_records(std::string_view hex_text);

// Records grouped into PROGRAM_FLASH payloads of `per_chunk` records.
std::vector<Bytes> chunk_payloads(const std::vector<Bytes>& records, std::size_t per_chunk = 16);

}  // namespace corvel::sim::test
