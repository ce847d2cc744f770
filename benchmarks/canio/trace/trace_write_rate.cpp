// Writes COUNT benchmark frames to PATH with Corvel's trace writer for its extension and prints
// "<frames> <wall seconds> <cpu seconds>" (open, every write and stop), the best of REPEAT runs.
// The counterpart of python_can_writer_rate.py for compare_python_can_writers.sh. CPU time (of
// the whole process) is printed beside wall time because on a shared machine the wall time of a
// run this short is mostly the scheduler's doing.
#include <time.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "bench_frames.h"
#include "canio/trace/trace_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PATH COUNT [REPEAT]\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  std::size_t count = std::strtoull(argv[2], nullptr, 10);
  int repeat = argc > 3 ? std::atoi(argv[3]) : 3;
  try {
    const auto frames = corvel::canio::bench::bench_frames(count);
    auto cpu_now = [] {
      timespec ts{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    double best_wall = 1e300, best_cpu = 1e300;
    for (int r = 0; r < repeat; ++r) {
      std::filesystem::remove(path);
      auto start = std::chrono::steady_clock::now();
      double cpu_start = cpu_now();
      auto writer = corvel::canio::open_trace_writer(path);
      for (const auto& m : frames) writer->write(m);
      writer->stop();
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      best_wall = std::min(best_wall, elapsed.count());
      best_cpu = std::min(best_cpu, cpu_now() - cpu_start);
    }
    std::printf("%zu %.6f %.6f\n", count, best_wall, best_cpu);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
