// The binary log's stream encoder must produce zlib streams that zlib itself inflates to the exact
// input, whatever the input: record-shaped or not, matches longer than deflate's 258 bytes, inputs
// shorter than one record.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "canio/trace/record_deflate.h"

namespace corvel::canio {
namespace {

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& stream, std::size_t expected_size) {
  std::vector<uint8_t> out(expected_size + 1);
  uLongf size = out.size();
  int rc = uncompress(out.data(), &size, stream.data(), stream.size());
  EXPECT_EQ(rc, Z_OK);
  out.resize(rc == Z_OK ? size : 0);
  return out;
}

void expect_round_trip(const std::vector<uint8_t>& input, std::size_t distance) {
  std::vector<uint8_t> stream(max_deflated_size(input.size()));
  std::size_t n = deflate_records(input, stream.data(), distance);
  ASSERT_LE(n, stream.size());
  stream.resize(n);
  EXPECT_EQ(inflate_all(stream, input.size()), input);
}

TEST(RecordDeflate, ZlibInflatesEveryShapeOfInputToTheSameBytes) {
  std::mt19937 rng(1939);
  auto random_bytes = [&](std::size_t n, int alphabet) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() % alphabet);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"shorter than a record", random_bytes(47, 256)},
      {"one record and a byte", random_bytes(49, 256)},
      {"incompressible", random_bytes(10000, 256)},
      {"few symbols", random_bytes(10000, 3)},
      {"one byte repeated (matches longer than 258)", std::vector<uint8_t>(5000, 0xAA)},
      {"every byte value", [] {
         std::vector<uint8_t> v(512);
         for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
         return v;
       }()},
  };
  // Record-shaped: 48-byte records that differ in a few bytes, as CAN objects do.
  std::vector<uint8_t> records;
  for (uint32_t r = 0; r < 3000; ++r) {
    std::vector<uint8_t> rec(48, 0);
    std::memcpy(rec.data(), "LOBJ", 4);
    rec[24] = static_cast<uint8_t>(r);
    rec[25] = static_cast<uint8_t>(r >> 8);
    for (int k = 40; k < 48; ++k) rec[k] = static_cast<uint8_t>(rng());
    records.insert(records.end(), rec.begin(), rec.end());
  }
  cases.push_back({"records", records});
  for (const Case& c : cases) {
    for (std::size_t distance : {1u, 48u, 64u, 32768u}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", distance " << distance);
      expect_round_trip(c.input, distance);
    }
  }
}

TEST(RecordDeflate, RecordsCompressWell) {
  std::vector<uint8_t> records;
  for (uint32_t r = 0; r < 2000; ++r) {
    uint8_t rec[48] = {'L', 'O', 'B', 'J', 32, 0, 1, 0, 48};
    rec[24] = static_cast<uint8_t>(r);
    rec[40] = static_cast<uint8_t>(r * 7);
    records.insert(records.end(), rec, rec + 48);
  }
  std::vector<uint8_t> stream(max_deflated_size(records.size()));
  std::size_t n = deflate_records(records, stream.data(), 48);
  // Two changing bytes per record: a few literals and matches, far below the 48 bytes.
  EXPECT_LT(n, records.size() / 6);
}

}  // namespace
}  // namespace corvel::canio
