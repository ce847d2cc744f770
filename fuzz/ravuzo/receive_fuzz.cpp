// Feeds arbitrary CAN frames to the loader's receive side (ResponseAssembler): each input is cut
// into frames of [sender, flags, length, data…]. Every frame must end in nothing, a response, or one
// of the documented errors; a collection never outgrows its limit.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ravuzo/errors.h"
#include "ravuzo/service/response_assembler.h"

using namespace corvel;
using namespace corvel::ravuzo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ResponseAssembler assembler;  // state carries across inputs, as on a long-running bus
  std::span<const uint8_t> input(data, size);
  while (input.size() >= 3) {
    canio::Message frame;
    const uint8_t sender = input[0], flags = input[1];
    // Mostly frames to the tool (39), sometimes to another address or with another priority.
    const uint32_t tool = (flags & 0x80) ? 40 : 39;
    frame.arbitration_id = ((flags & 0x40) ? 0x1CD60000u : 0x18D60000u) | tool << 8 | sender;
    frame.is_extended_id = (flags & 0x20) == 0;
    const std::size_t length = std::min<std::size_t>(input[2] % 9, input.size() - 3);
    frame.set_payload(input.subspan(3, length));
    input = input.subspan(3 + length);
    try {
      if (auto response = assembler.add(frame, 39)) {
        if (response->address != sender || response->payload.size() > ResponseAssembler::buffer_limit)
          std::abort();
      }
    } catch (const InvalidFrameError&) {
    } catch (const CrcMismatchError&) {
    } catch (const UnknownCommandError&) {
    }
  }
  return 0;
}
