/*
 * Turns Intel HEX text into binary records one line at a time, and computes the percentage
 * reported after each chunk of a download.
 */
#include "ravuzo/service/download_records.h"

#include <cctype>
#include <cmath>
#include <string>

#include "ravuzo/errors.h"

namespace corvel::ravuzo {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips surrounding blanks, including a carriage return left by splitting on newlines, then one
// leading colon: " :0102FF\r" becomes "0102FF".
std::string_view trimmed(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  if (!line.empty() && line.front() == ':') line.remove_prefix(1);
  return line;
}

}  // namespace

std::vector<std::vector<uint8_t>> binary_records(std::string_view hex_text) {
  std::vector<std::vector<uint8_t>> records;
  std::size_t at = 0;
  while (at < hex_text.size()) {
    std::size_t end = hex_text.find('\n', at);
    if (end == std::string_view::npos) end = hex_text.size();
    const std::string_view line = trimmed(hex_text.substr(at, end - at));
    // With no newline left, `at` passes the end and the loop stops; empty lines, such as one after
    // a final newline, give no record.
    at = end + 1;
    if (line.empty()) continue;
    if (line.size() % 2 != 0) throw InvalidImageError("Malformed Intel HEX record :" + std::string(line));
    std::vector<uint8_t> record;
    record.reserve(line.size() / 2);
    for (std::size_t i = 0; i < line.size(); i += 2) {
      const int high = hex_digit(line[i]), low = hex_digit(line[i + 1]);
      if (high < 0 || low < 0) throw InvalidImageError("Malformed Intel HEX record :" + std::string(line));
      record.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The last record of a chunk at index 15 of 120 gives 12.5, rounded to 12; index 31 of 40 gives
// 77.5, rounded to 78.
int64_t chunk_progress(std::size_t last_index, std::size_t count) {
  // nearbyint rounds half to even in the default rounding mode.
  return static_cast<int64_t>(std::nearbyint(100.0 * static_cast<double>(last_index) / static_cast<double>(count)));
}

}  // namespace corvel::ravuzo
