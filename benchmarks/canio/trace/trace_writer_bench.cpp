// Frames per second of each trace writer into a real file in a temporary folder, lock and all.
// The file is stopped and reopened every `frames_per_file` frames (outside the timing) so a long
// run does not fill the disk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_frames.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio::bench {
namespace {

constexpr std::size_t frames_per_file = 1'000'000;

void BM_TraceWriter(benchmark::State& state, const std::string& extension) {
  auto dir = std::filesystem::temp_directory_path() / ("corvel_trace_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / ("bench" + extension)).string();
  std::filesystem::remove(path);
  const auto frames = bench_frames(4096);
  auto writer = open_trace_writer(path);
  std::size_t in_file = 0, i = 0;
  for (auto _ : state) {
    writer->write(frames[i++ & 4095]);
    if (++in_file == frames_per_file) {
      state.PauseTiming();
      writer->stop();
      std::filesystem::remove(path);
      writer = open_trace_writer(path);
      in_file = 0;
      state.ResumeTiming();
    }
  }
  writer->stop();
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_TraceWriter, asc, std::string(".asc"));
BENCHMARK_CAPTURE(BM_TraceWriter, blf, std::string(".blf"));
BENCHMARK_CAPTURE(BM_TraceWriter, csv, std::string(".csv"));
BENCHMARK_CAPTURE(BM_TraceWriter, db, std::string(".db"));
BENCHMARK_CAPTURE(BM_TraceWriter, log, std::string(".log"));
BENCHMARK_CAPTURE(BM_TraceWriter, trc, std::string(".trc"));
BENCHMARK_CAPTURE(BM_TraceWriter, txt, std::string(".txt"));

}  // namespace
}  // namespace corvel::canio::bench
