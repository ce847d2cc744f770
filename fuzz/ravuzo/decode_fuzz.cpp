// Feeds arbitrary bytes to the loader frame decoder: every outcome must be a decoded frame or one
// of its three errors. The same bytes, taken as a command and a payload, must also survive an
// encode/decode round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ravuzo/errors.h"
#include "ravuzo/protocol.h"

using namespace corvel::ravuzo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  try {
    const Bytes frame = decode(input);
    if (frame.size() < 3 || frame.front() != SOH || frame.back() != EOT)
      std::abort();
    const auto payload = frame_payload(frame);
    if (payload.size() > frame.size())
      std::abort();
  } catch (const IncompleteFrameError&) {
  } catch (const InvalidFrameError&) {
  } catch (const CrcMismatchError&) {
  }

  if (size >= 1) {
    const Bytes wire = encode(static_cast<int>(data[0]), input.subspan(1));
    const Bytes frame = decode(wire);
    const auto payload = frame_payload(frame);
    if (frame_command(frame) != data[0] || frame.size() != size + 4 ||
        !std::equal(payload.begin(), payload.end(), input.begin() + 1, input.end()))
      std::abort();
  }
  return 0;
}
