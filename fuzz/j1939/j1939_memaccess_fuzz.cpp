// Feeds arbitrary CAN frames to the memory-access decoders (DM14, DM15) and the DM16 data readers
// the way the J1939 service and the device simulators meet them. Besides the sanitizers it checks
// that whatever decodes can be built again from its accessors into the same bytes, and that the
// DM16 readers never give back more than the payload holds.
//
// Input: frames of 1 length byte (low nibble, at most 8 data bytes), 4 identifier bytes and the
// data; whatever is left at the end is also read as a multi-packet DM16.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "j1939/errors.h"
#include "j1939/memaccess/dm14.h"
#include "j1939/memaccess/dm15.h"
#include "j1939/memaccess/dm16.h"

using namespace corvel::j1939;

namespace {

[[noreturn]] void fail() {
  std::abort();
}

void same_bytes(const PDU& built, const PDU& decoded, uint8_t byte1_mask, uint8_t byte1_set) {
  const auto a = built.data();
  const auto b = decoded.data();
  if (a.size() != 8 || b.size() != 8) fail();
  for (std::size_t i = 0; i < 8; ++i) {
    const uint8_t want = i == 1 ? static_cast<uint8_t>((b[1] & byte1_mask) | byte1_set) : b[i];
    if (a[i] != want) fail();
  }
}

void check_dm14(const PDU& pdu) {
  try {
    const DM14 d = DM14::from_pdu(pdu);
    const DM14 again({.device_address = d.device_address(),
                      .tool_address = d.tool_address(),
                      .command = d.command(),
                      .pointer = d.pointer(),
                      .pointer_extension = d.pointer_extension(),
                      .length = d.length(),
                      .pointer_type = d.pointer_type(),
                      .key = d.key()});
    same_bytes(again, d, 0xFE, 0x01);
  } catch (const ValueError&) {
  }
}

void check_dm15(const PDU& pdu) {
  try {
    const DM15 d = DM15::from_pdu(pdu);
    const DM15 again({.tool_address = d.tool_address(),
                      .device_address = d.device_address(),
                      .status = d.status(),
                      .length = d.length(),
                      .error_indicator = d.error_code(),
                      .edcp_extension = d.edcp_extension(),
                      .seed = d.seed()});
    same_bytes(again, d, 0xEE, 0x01);
  } catch (const ValueError&) {
  }
}

void check_dm16(std::span<const uint8_t> payload) {
  for (auto framing : {DM16Framing::SINGLE_FRAME, DM16Framing::MULTI_PACKET}) {
    if (auto got = dm16_received_data(payload, framing);
        got && got->size() >= std::max<std::size_t>(payload.size(), 1))
      fail();
    if (dm16_written_value(payload, framing).size() > payload.size()) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t pos = 0;
  while (pos + 5 <= size) {
    const std::size_t len = std::min<std::size_t>(data[pos] & 0x0F, 8);
    if (pos + 5 + len > size) break;
    corvel::canio::Message frame;
    frame.arbitration_id = (data[pos + 1] | data[pos + 2] << 8 | data[pos + 3] << 16 |
                            static_cast<uint32_t>(data[pos + 4]) << 24) &
                           0x1FFFFFFF;
    frame.set_payload({data + pos + 5, len});
    pos += 5 + len;
    const PDU pdu = PDU::from_can_frame(frame);
    check_dm14(pdu);
    check_dm15(pdu);
    check_dm16(pdu.data());
  }
  check_dm16({data + pos, size - pos});
  return 0;
}
