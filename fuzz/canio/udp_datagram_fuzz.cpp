// Fuzzes the udp_multicast datagram decoder: arbitrary bytes either decode to a valid frame, which
// must survive an encode/decode round trip unchanged, or fail with CanOperationError.
#include <cstdint>
#include <cstdlib>

#include "canio/bus.h"
#include "canio/errors.h"
#include "canio/interfaces/udp_multicast_codec.h"

using namespace corvel::canio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Message frame;
  try {
    frame = udp_multicast::decode_datagram({data, size});
  } catch (const CanOperationError&) {
    return 0;
  }
  validate_frame(frame);
  const std::string again = udp_multicast::encode_datagram(frame);
  const Message back = udp_multicast::decode_datagram(
      {reinterpret_cast<const uint8_t*>(again.data()), again.size()});
  const bool same_time = back.timestamp == frame.timestamp || (back.timestamp != back.timestamp && frame.timestamp != frame.timestamp);
  if (!back.same_frame(frame) || back.channel != frame.channel || !same_time) std::abort();
  return 0;
}
