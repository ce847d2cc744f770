#pragma once
// The texts the J1939 commands print for what devices answered, and the reading of the results
// published on the memory-read channel. Pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::j1939 {

// An answer to `request`: up to 8 bytes "[bright-black]<hex>"; longer "<text> [bright-black]<hex>"
// when the bytes are UTF-8, else the hex alone. The device's text is never read as markup.
std::string pgn_answer_text(std::span<const uint8_t> data);

// One result of the memory-read channel, "<device>;<space>;<object>;<hex data>".
struct ReadResult {
  int device;
  int space;
  uint32_t object;
  std::vector<uint8_t> data;
};
// Nothing for a text that is not of that form.
std::optional<ReadResult> parse_read_result(std::string_view text);

// What `read` prints: 1, 2 or 4 bytes as an unsigned little-endian number, other lengths as ASCII
// text (empty when not ASCII), then " [bright-black]<hex>".
std::string read_value_text(const std::vector<uint8_t>& data);

}  // namespace corvel::j1939
