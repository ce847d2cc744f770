#pragma once
// The boot loader's frame: SOH, command byte, payload, CRC low, CRC high, EOT. Command, payload
// and CRC bytes equal to SOH, EOT or DLE are stuffed as DLE followed by the byte itself; the
// delimiters never are. There is no length field. The CRC (crc16.h) covers the command and the
// payload before stuffing.
//
// `encode` builds a stuffed frame. `decode` takes the stuffed bytes collected so far from one
// sender and returns the whole unstuffed frame, SOH to EOT, or raises IncompleteFrameError (wait
// for more), InvalidFrameError or CrcMismatchError (errors.h). Whether the bytes so far are a
// whole frame is judged as the boot loaders judge it: the buffer ends in EOT not preceded by DLE,
// or in DLE DLE EOT; only these two bytes are looked at.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ravuzo/command.h"
#include "ravuzo/crc16.h"

namespace corvel::ravuzo {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t SOH = 0x01;
inline constexpr uint8_t EOT = 0x04;
inline constexpr uint8_t DLE = 0x10;
inline constexpr std::array<uint8_t, 2> ESCAPED_EOT{DLE, EOT};

// The image TLV type codes as the loader protocol names them. The image reader keeps its own
// list (ImageTlvType); this one adds SHA384 and uses the protocol's names for 35, 0xDDA0, 0xDDA1.
enum class TlvType : uint16_t {
  KEYHASH = 0x01,
  PUBKEY = 0x02,
  SHA256 = 0x10,
  SHA384 = 0x11,
  RSA2048_PSS = 0x20,
  ECDSA224 = 0x21,
  ECDSA_SIG = 0x22,
  RSA3072_PSS = 0x23,
  ED25519 = 0x24,
  ENC_RSA2048 = 0x30,
  ENC_KW = 0x31,
  ENC_EC256 = 0x32,
  ENC_X25519 = 0x33,
  DEPENDENCY = 0x40,
  SEC_CNT = 0x50,
  BOOT_RECORD = 0x60,
  QN_SW_PN = 0xDDA0,
  QN_HW_PN = 0xDDA1,
};

// One byte as it goes on the wire inside a frame: SOH, EOT and DLE get a DLE in front.
Bytes escape(uint8_t byte);

// The complete stuffed frame. An empty payload and no payload give the same frame.
Bytes encode(RAVuzoCommand command, std::span<const uint8_t> payload = {});
// The same for a plain command code; throws std::out_of_range outside 0..255.
Bytes encode(int command, std::span<const uint8_t> payload = {});
// The same frame written over `out`, whose capacity is kept: a sender that reuses one buffer
// encodes without allocating once the buffer has grown to its largest frame.
void encode_into(Bytes& out, uint8_t command, std::span<const uint8_t> payload = {});

// The unstuffed frame from SOH to EOT inclusive; see the contract above.
Bytes decode(std::span<const uint8_t> buffer);

// Parts of a decoded frame as the loader reads them: the command is the byte at index 1 (0 for a
// shorter frame), the payload the bytes from index 2 up to, not including, the last three (CRC
// low, CRC high, EOT); empty when there are none.
uint8_t frame_command(std::span<const uint8_t> frame);
std::span<const uint8_t> frame_payload(std::span<const uint8_t> frame);

}  // namespace corvel::ravuzo
