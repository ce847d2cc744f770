// Speed of the H-bridge module's CAN database: decoding a status frame (the receive path of the
// device service, one call per frame) and loading the DBC file.
#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "candb/database.h"

namespace {

using corvel::candb::Database;

const char* const dbc_path = CORVEL_DATA_DIR "/hbridge/58207.dbc";

const Database& module_db() {
  static const Database db = corvel::candb::load_dbc_file(dbc_path, 0xFFFF00, corvel::candb::DbcMode::strict);
  return db;
}

// Lookup by masked identifier plus decoding of all eight signals into a caller's buffer.
void BM_DecodeHbstat1(benchmark::State& state) {
  const Database& db = module_db();
  std::array<uint8_t, 8> frame{0x45, 0x8E, 0x10, 0x27, 0xF0, 0xD8, 0, 0};
  std::array<double, 8> values{};
  for (auto _ : state) {
    const auto* m = db.find_message_by_id(0x18FF12D0);
    m->decode_into(frame, values);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
    ++frame[2];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeHbstat1);

// The same with a fresh vector per frame, for comparison with the allocation-free path.
void BM_DecodeHbstat1Vector(benchmark::State& state) {
  const auto& m = module_db().message("HBSTAT1");
  const std::array<uint8_t, 8> frame{0x45, 0x8E, 0x10, 0x27, 0xF0, 0xD8, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(m.decode(frame));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeHbstat1Vector);

void BM_EncodeHbctrl1(benchmark::State& state) {
  const auto& m = module_db().message("HBCTRL1");
  const std::map<std::string, corvel::candb::SignalValue, std::less<>> values{
      {"Hbridge1DirCmd", std::string("Forward")}, {"Hbridge2DirCmd", std::string("Brake")},
      {"Hbridge3DirCmd", std::string("Coast")},   {"Hbridge4DirCmd", std::string("Reverse")},
      {"Hbridge1DutyCmd", 12.3},                  {"Hbridge2DutyCmd", 100.0},
      {"Hbridge3DutyCmd", 0.0},                   {"Hbridge4DutyCmd", 99.9}};
  for (auto _ : state) benchmark::DoNotOptimize(m.encode(values));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeHbctrl1);

void BM_LoadModuleDbc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvel::candb::load_dbc_file(dbc_path, 0xFFFF00, corvel::candb::DbcMode::strict));
}
BENCHMARK(BM_LoadModuleDbc)->Unit(benchmark::kMicrosecond);

}  // namespace
