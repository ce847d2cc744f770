/*
 * Builds and parses the CAN side of loader traffic for a simulated device: frame identifiers, a
 * stuffed frame with a wrong CRC, and the cutting of stuffed frames into data fields. The offsets
 * from escaped_eot_ends can be passed as `cuts` to split_data_fields, so a field ends right after
 * an escaped EOT.
 */
#include "sim/loader_wire.h"

#include <algorithm>

#include "ravuzo/crc16.h"
#include "ravuzo/protocol.h"

namespace corvel::sim {

namespace {
constexpr std::size_t can_data_size = 8;

void put_escaped(Bytes& out, uint8_t byte) {
  const auto e = ravuzo::escape(byte);
  out.insert(out.end(), e.begin(), e.end());
}
}  // namespace

uint32_t loader_frame_id(uint8_t destination, uint8_t source) {
  // 0x18000000 is priority 6 in bits 26 to 28; e.g. destination 17 and source 39 give 0x18D61127.
  return 0x18000000u | uint32_t{loader_pdu_format} << 16 | uint32_t{destination} << 8 | source;
}

bool is_loader_frame_to(uint32_t id, uint8_t address) {
  // The mask keeps only the PDU format and PDU specific bytes, so priority, reserved and data-page
  // bits never decide.
  return (id & 0xFFFF00u) == (uint32_t{loader_pdu_format} << 16 | uint32_t{address} << 8);
}

Bytes encode_with_bad_crc(uint8_t command, std::span<const uint8_t> payload) {
  // The CRC continues from the command byte over the payload, so it covers both.
  const uint16_t good = ravuzo::crc16(payload, ravuzo::crc16({&command, 1}));
  // Inverting every bit gives a CRC that can never equal the good one.
  const auto bad = static_cast<uint16_t>(good ^ 0xFFFF);
  Bytes out;
  // Command, payload and two CRC bytes may each double when escaped, plus SOH and EOT.
  out.reserve(2 * (payload.size() + 3) + 2);
  out.push_back(ravuzo::SOH);
  put_escaped(out, command);
  for (uint8_t b : payload) put_escaped(out, b);
  put_escaped(out, static_cast<uint8_t>(bad & 0xff));
  put_escaped(out, static_cast<uint8_t>(bad >> 8));
  out.push_back(ravuzo::EOT);
  return out;
}

std::vector<std::size_t> escaped_eot_ends(std::span<const uint8_t> stuffed) {
  std::vector<std::size_t> ends;
  // After SOH every DLE begins a two-byte pair, so pairs are found by walking, not by searching.
  for (std::size_t i = 1; i + 1 < stuffed.size(); ++i) {
    if (stuffed[i] != ravuzo::DLE) continue;
    // The stored offset points just past the EOT of the pair.
    if (stuffed[i + 1] == ravuzo::EOT) ends.push_back(i + 2);
    ++i;
  }
  return ends;
}

std::vector<std::span<const uint8_t>> split_data_fields(std::span<const uint8_t> stuffed,
                                                        std::span<const std::size_t> cuts) {
  std::vector<std::span<const uint8_t>> fields;
  fields.reserve(stuffed.size() / can_data_size + cuts.size() + 1);
  std::size_t at = 0;
  auto cut = cuts.begin();
  while (at < stuffed.size()) {
    while (cut != cuts.end() && *cut <= at) ++cut;
    std::size_t end = std::min(at + can_data_size, stuffed.size());
    // E.g. 20 bytes with cuts {5} give fields of 5, 8 and 7 bytes.
    if (cut != cuts.end() && *cut < end) end = *cut;
    fields.push_back(stuffed.subspan(at, end - at));
    at = end;
  }
  return fields;
}

}  // namespace corvel::sim
