// Speed of reading the module's parameter list, as the configuration window does when it opens.
#include <benchmark/benchmark.h>

#include "hbridge/fault.h"
#include "hbridge/parameter_reader.h"

namespace {

// Every iteration reads the whole parameter database file from scratch.
void BM_ReadParameterDatabase(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(corvel::hbridge::read_parameters_from_database(CORVEL_DATA_DIR "/hbridge/58207.db"));
}
BENCHMARK(BM_ReadParameterDatabase)->Unit(benchmark::kMicrosecond);

// Reads the same parameter list from its CSV text form, for comparison with the database reader.
void BM_ReadParameterText(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(corvel::hbridge::read_parameters_from_text_file(CORVEL_DATA_DIR "/hbridge/58207.csv"));
}
BENCHMARK(BM_ReadParameterText)->Unit(benchmark::kMicrosecond);

void BM_FaultRecordText(benchmark::State& state) {
  for (auto _ : state) {
    // Parsing the hex record and composing its text both happen inside the timed loop.
    auto record = corvel::hbridge::FaultRecord::from_hex("4409030002000000100e0000efbeadde");
    benchmark::DoNotOptimize(record->composed_text());
  }
}
BENCHMARK(BM_FaultRecordText);

}  // namespace
