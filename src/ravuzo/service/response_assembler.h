#pragma once
// ResponseAssembler: the tool's receive side of the loader protocol, without threads or kernel. It
// takes the CAN frames devices send to the tool, collects their data per sending device and runs
// the frame decoder on what one device has sent so far; a complete frame becomes a Response.
//
// Loader frames from a device to the tool carry PDU format 0xD6 and the tool's address as PDU
// specific; priority, reserved and data-page bits are ignored, and the sender is the source
// address (identifier 0x18D62711 is device 17 answering tool 39). Every other frame is ignored.
//
// When a collection cannot be a frame it is dropped and the decoder's error is thrown
// (InvalidFrameError, CrcMismatchError), as is UnknownCommandError for a frame whose command byte
// is no loader command; the next frame from that device starts a new collection. A device that
// sends more than `buffer_limit` bytes without ending a frame has its collection dropped with
// InvalidFrameError, so a babbling device cannot grow memory without end.
//
// Not thread-safe: one receive path feeds it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "canio/message.h"
#include "ravuzo/command.h"
#include "ravuzo/errors.h"

namespace corvel::ravuzo {

struct Response {
  uint8_t address = 0;
  RAVuzoCommand command = RAVuzoCommand::NAK;
  std::vector<uint8_t> payload;
  bool operator==(const Response&) const = default;
};

class UnknownCommandError : public RavuzoError {
public:
  explicit UnknownCommandError(uint8_t code);
  uint8_t code() const { return m_code; }

private:
  uint8_t m_code;
};

// Whether `frame` is a loader frame to `tool_address`, and from which device.
std::optional<uint8_t> loader_sender(const canio::Message& frame, uint8_t tool_address);

class ResponseAssembler {
public:
  // Far above the longest answer a boot loader gives (its largest request is about 700 bytes).
  static constexpr std::size_t buffer_limit = 4096;

  // Adds the frame's data to its sender's collection; the response once the collection is a
  // whole frame, nothing while it is not (or when the frame is not for `tool_address`).
  std::optional<Response> add(const canio::Message& frame, uint8_t tool_address);

  // Whether bytes from the device wait for the rest of a frame.
  bool collecting(uint8_t address) const { return !m_buffers[address].empty(); }
  void clear();

private:
  std::array<std::vector<uint8_t>, 256> m_buffers;
};

}  // namespace corvel::ravuzo
