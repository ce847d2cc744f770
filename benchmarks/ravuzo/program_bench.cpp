// A firmware update of a 256 KiB image through the whole tool — `ravuzo program` on a booted
// engine, the CAN bus service, the loader's programming thread and receive tap — against a simulated
// boot loader, over the virtual bus and over socketcand on loopback (a daemon played in-process
// that bridges to the devices' virtual channel).
//
// The time counted runs from the `program` line to "Updated to version", less the JUMP_TO_APP
// rejoin (from "Programmed in" to "Update complete", which is the device's start-up plus the
// claim's delivery) and with the fixed wait before the version request set to 0: what remains is
// loading the image, erasing, the 1024 acknowledged PROGRAM_FLASH requests and the version check.
// Bytes per second count the image file's bytes. Counters, in seconds per iteration (mean),
// of its parts: load_s (the `program` line to "Loaded image"), program_s (the `program` line to
// "Programmed in": load, erase and the 1024 acknowledged requests) and version_s (the version
// check: a request through the J1939 service, answered by the transport protocol).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "image_builder.h"
#include "loader_bench.h"
#include "socketcand_bridge.h"

using namespace corvel;
using namespace corvel::ravuzo::test;

namespace {

struct ImageFile {
  corvel::testing::TempDir dir;
  std::string path;
  std::size_t size = 0;
};

const ImageFile& image_256k() {
  static ImageFile file;
  static const bool written = [] {
    ImageFile& f = file;
    ravuzo::test::ImagePlan plan;
    plan.body = ravuzo::test::body_pattern(256 * 1024 - 32 - 40);
    const auto bytes = ravuzo::test::build_image(plan).bytes;
    f.path = f.dir.path() + "/image256k.bin";
    std::ofstream(f.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.size = bytes.size();
    return true;
  }();
  (void)written;
  return file;
}

void program(benchmark::State& state, bool socketcand) {
  const auto& image = image_256k();
  int run = 0;
  double load_s = 0, program_s = 0, version_s = 0;
  for (auto _ : state) {
    // Short, like a real channel name: a name of up to 15 characters is copied without allocating.
    const std::string channel = std::string(socketcand ? "bps" : "bpv") + std::to_string(run++);
    std::unique_ptr<SocketcandBridge> bridge;
    if (socketcand) bridge = std::make_unique<SocketcandBridge>(channel);
    LoaderBench bench(channel, true, socketcand ? "socketcand" : "virtual", bridge ? bridge->channel() : "");
    auto times = bench.service().sequence_times();
    times.version_delay = 0;
    bench.service().set_sequence_times(times);
    bench.add_boot_loader(17)->set_start_delay(0);

    const auto start = std::chrono::steady_clock::now();
    bench.line("ravuzo program 17 " + image.path);
    if (!bench.wait_for_line("Updated to version", 1, 120)) {
      state.SkipWithError("the update did not complete");
      break;
    }
    const auto loaded = *bench.line_time("Loaded image");
    const auto programmed = *bench.line_time("Programmed in");
    const auto rejoined = *bench.line_time("Update complete");
    const auto updated = *bench.line_time("Updated to version");
    const std::chrono::duration<double> counted = (updated - start) - (rejoined - programmed);
    state.SetIterationTime(counted.count());
    load_s += std::chrono::duration<double>(loaded - start).count();
    program_s += std::chrono::duration<double>(programmed - start).count();
    version_s += std::chrono::duration<double>(updated - rejoined).count();
  }
  state.counters["load_s"] = benchmark::Counter(load_s, benchmark::Counter::kAvgIterations);
  state.counters["program_s"] = benchmark::Counter(program_s, benchmark::Counter::kAvgIterations);
  state.counters["version_s"] = benchmark::Counter(version_s, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size));
}

void BM_ProgramVirtualBus(benchmark::State& state) { program(state, false); }
void BM_ProgramSocketcand(benchmark::State& state) { program(state, true); }

BENCHMARK(BM_ProgramVirtualBus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProgramSocketcand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
