/*
 * Checks the table-driven crc16 against a bit-serial reference with polynomial 0x1021 for every
 * length 0-300, each with a random start value. Also pins the check value for "123456789", empty
 * input returning the start value, and chaining, where the CRC of a first piece passed as start to
 * the rest equals the CRC of the whole.
 */
#include "ravuzo/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace corvel::ravuzo {
namespace {

// The published bit-serial form, as the reference for the table-driven one.
uint16_t crc16_bitwise(std::span<const uint8_t> data, uint16_t crc) {
  for (uint8_t b : data) {
    // Each byte enters the top 8 bits; each of 8 shifts applies 0x1021 when the bit shifted out
    // was set.
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crc16, CheckValueAndEmptyInput) {
  EXPECT_EQ(crc16(bytes_of("123456789")), 0x31C3);
  // Empty input returns the start unchanged, and the default start is 0.
  EXPECT_EQ(crc16({}), 0);
  EXPECT_EQ(crc16({}, 0xBEEF), 0xBEEF);
}

TEST(Crc16, MatchesTheBitSerialFormForAnyLengthAndStart) {
  // A fixed seed makes every run check the same data.
  std::mt19937 rng(99);
  std::vector<uint8_t> data(300);
  for (auto& b : data)
    b = static_cast<uint8_t>(rng());
  for (std::size_t length = 0; length <= data.size(); ++length) {
    const auto start = static_cast<uint16_t>(rng());
    const std::span<const uint8_t> piece(data.data(), length);
    ASSERT_EQ(crc16(piece, start), crc16_bitwise(piece, start)) << length;
  }
}

TEST(Crc16, CarriesOverPieces) {
  const auto text = bytes_of("the quick brown fox jumps over the lazy dog");
  for (std::size_t split = 0; split <= text.size(); ++split)
    EXPECT_EQ(crc16(text.subspan(split), crc16(text.first(split))), crc16(text)) << split;
}

}  // namespace
}  // namespace corvel::ravuzo
