#pragma once
// CRC-16/XMODEM (polynomial 0x1021, not reflected, no final XOR) as the boot loader computes it
// over a frame's command and payload. The starting value lets a CRC run over several pieces:
// crc16(b, crc16(a)) == crc16(a followed by b). The check value over "123456789" is 0x31C3.
#include <cstdint>
#include <span>

namespace corvel::ravuzo {

uint16_t crc16(std::span<const uint8_t> data, uint16_t start = 0);

}  // namespace corvel::ravuzo
