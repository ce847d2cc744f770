// Intel HEX reading and writing of 1 MiB of data in 16-byte records.
#include <benchmark/benchmark.h>

#include "ihex/hex_reader.h"
#include "ihex/hex_writer.h"

using namespace corvel::ihex;

namespace {

AddressMap one_mib() {
  std::vector<uint8_t> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  AddressMap map;
  map.write(0x08000000, data);
  return map;
}

void BM_ReadHex1MiB(benchmark::State& state) {
  const std::string text = write_hex(one_mib());
  for (auto _ : state)
    benchmark::DoNotOptimize(read_hex(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadHex1MiB)->Unit(benchmark::kMillisecond);

void BM_WriteHex1MiB(benchmark::State& state) {
  const AddressMap map = one_mib();
  for (auto _ : state)
    benchmark::DoNotOptimize(write_hex(map));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_WriteHex1MiB)->Unit(benchmark::kMillisecond);

// Records in descending address order must not make the map copy data around.
void BM_ReadHexDescending1MiB(benchmark::State& state) {
  const std::string ascending = write_hex(one_mib());
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < ascending.size();) {
    const std::size_t end = ascending.find('\n', pos) + 1;
    lines.emplace_back(ascending.data() + pos, end - pos);
    pos = end;
  }
  // Keep the page records in place by reversing the data records within each 64 KiB page.
  std::string text;
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].substr(7, 2) == "00")
      ++j;
    text += lines[i];
    for (std::size_t k = j; k-- > i + 1;)
      text += lines[k];
    i = j;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(read_hex(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadHexDescending1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
