#pragma once
// How an image travels in a download: its Intel HEX records in binary form (byte count, address
// high, address low, record type, data, checksum — the line without its ":"), 16 of them to one
// PROGRAM_FLASH request, and the progress shown after each full chunk.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvel::ravuzo {

inline constexpr std::size_t records_per_chunk = 16;

// One record per non-empty line; blanks around a line and its leading ":" are dropped. Throws
// InvalidImageError for a line that is not hexadecimal digit pairs.
std::vector<std::vector<uint8_t>> binary_records(std::string_view hex_text);

// The progress after the chunk whose last record has index `last_index` (from 0) of `count`
// records: 100 × last_index ÷ count, rounded half to even.
int64_t chunk_progress(std::size_t last_index, std::size_t count);

}  // namespace corvel::ravuzo
