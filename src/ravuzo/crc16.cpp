#include "ravuzo/crc16.h"

#include <array>

namespace corvel::ravuzo {

namespace {

constexpr uint16_t polynomial = 0x1021;

// tables[k][v]: the CRC (from 0) of the byte v followed by k zero bytes. tables[0] is the usual
// byte table; the others let eight bytes be folded in at once ("slicing by 8"), which keeps the
// loop free of the serial dependency of the byte-wise form.
using Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (unsigned v = 0; v < 256; ++v) {
    uint16_t reg = static_cast<uint16_t>(v << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = static_cast<uint16_t>(reg & 0x8000 ? (reg << 1) ^ polynomial : reg << 1);
    t[0][v] = reg;
  }
  for (std::size_t k = 1; k < t.size(); ++k)
    for (unsigned v = 0; v < 256; ++v) {
      const uint16_t prev = t[k - 1][v];
      t[k][v] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

constexpr Tables tables = make_tables();

}  // namespace

uint16_t crc16(std::span<const uint8_t> data, uint16_t start) {
  uint16_t crc = start;
  const uint8_t* p = data.data();
  std::size_t n = data.size();
  // The register's two bytes combine with the next two data bytes; the CRC is linear, so the
  // eight bytes' contributions are looked up separately and XORed together.
  while (n >= 8) {
    crc = static_cast<uint16_t>(tables[7][p[0] ^ (crc >> 8)] ^ tables[6][p[1] ^ (crc & 0xff)] ^ tables[5][p[2]] ^
                                tables[4][p[3]] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
                                tables[0][p[7]]);
    p += 8;
    n -= 8;
  }
  while (n-- > 0)
    crc = static_cast<uint16_t>((crc << 8) ^ tables[0][(crc >> 8) ^ *p++]);
  return crc;
}

}  // namespace corvel::ravuzo
