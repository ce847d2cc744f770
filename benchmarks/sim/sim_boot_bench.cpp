// What the simulated boot loader costs in a download of a 256 KiB image, so that a tool's own
// figures can be read against it: the device's work alone (CAN frames in, answers out), and a
// whole download over a virtual channel with a tool made of the loader's value library that waits
// for each 16-record acknowledgement, as the loader does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

#include "canio/interfaces/virtual_bus.h"
#include "image_builder.h"
#include "ravuzo/errors.h"
#include "ravuzo/image.h"
#include "ravuzo/protocol.h"
#include "sim/boot_loader_core.h"
#include "sim/sim_boot_loader.h"
#include "sim/sim_host.h"

using namespace corvel;
using ravuzo::RAVuzoCommand;

namespace {

// The boot loader's and the tool's addresses: both go into every request's arbitration id, and the
// simulated device is configured with the first.
constexpr uint8_t device = 17;
constexpr uint8_t tool = 39;

// Turns one Intel HEX text line into its record bytes, skipping the leading colon and reading
// pairs of hex digits: a 43-character line gives 21 bytes.
std::vector<uint8_t> binary_record(std::string_view line) {
  std::vector<uint8_t> record;
  for (std::size_t i = 1; i + 1 < line.size(); i += 2)
    record.push_back(static_cast<uint8_t>(std::stoul(std::string(line.substr(i, 2)), nullptr, 16)));
  return record;
}

// The image's requests as the loader sends them: ERASE_FLASH, then PROGRAM_FLASH with 16 records.
struct Download {
  // The image's size, which both benchmarks report as bytes processed, rather than the larger wire
  // traffic.
  std::size_t image_bytes = 0;
  std::vector<std::vector<canio::Message>> requests;
};

std::vector<canio::Message> can_frames(RAVuzoCommand command, std::span<const uint8_t> payload) {
  const auto stuffed = ravuzo::encode(command, payload);
  std::vector<canio::Message> frames;
  canio::Message frame;
  // For device 17 and tool 39 this is 0x18D61127; the same id serves every frame of the request,
  // since only the payload changes below.
  frame.arbitration_id = 0x18D60000u | device << 8 | tool;
  // The encoded request is cut into 8-byte frames, the last one shorter: 20 bytes give frames of
  // 8, 8 and 4.
  for (std::size_t at = 0; at < stuffed.size(); at += 8) {
    frame.set_payload(std::span<const uint8_t>(stuffed).subspan(
        at, std::min<std::size_t>(8, stuffed.size() - at)));
    frames.push_back(frame);
  }
  return frames;
}

const Download& download_256k() {
  // Built once per process and shared by both benchmarks, so neither times image building or
  // encoding.
  static const Download download = [] {
    ravuzo::test::ImagePlan plan;
    plan.body = ravuzo::test::body_pattern(256 * 1024 - 32 - 40);
    const auto bytes = ravuzo::test::build_image(plan).bytes;
    const ravuzo::Image image("image.bin", bytes);
    Download d;
    d.image_bytes = bytes.size();
    d.requests.push_back(can_frames(RAVuzoCommand::ERASE_FLASH, std::vector<uint8_t>(8, 0xFF)));
    const std::string hex = image.hexdata();
    std::vector<uint8_t> chunk;
    int records = 0;
    std::size_t at = 0;
    // Each line of the Intel HEX view becomes one record.
    while (at < hex.size()) {
      const std::size_t end = hex.find('\n', at);
      const auto record = binary_record(std::string_view(hex).substr(at, end - at));
      at = end + 1;
      chunk.insert(chunk.end(), record.begin(), record.end());
      // Every 16th record closes a PROGRAM_FLASH request: 40 records give requests of 16 and 16,
      // and the check after the loop sends the last 8.
      if (++records % 16 == 0) {
        d.requests.push_back(can_frames(RAVuzoCommand::PROGRAM_FLASH, chunk));
        chunk.clear();
      }
    }
    if (!chunk.empty()) d.requests.push_back(can_frames(RAVuzoCommand::PROGRAM_FLASH, chunk));
    return d;
  }();
  return download;
}

void BM_CoreDownload(benchmark::State& state) {
  const auto& download = download_256k();
  // One core for all iterations, fed its frames directly with no bus, host or thread, so this is
  // the device's work alone.
  sim::BootLoaderCore core(sim::BootLoaderConfig{.address = device});
  for (auto _ : state)
    for (const auto& request : download.requests)
      for (const auto& frame : request) benchmark::DoNotOptimize(core.receive(frame));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * download.image_bytes));
}
BENCHMARK(BM_CoreDownload)->Unit(benchmark::kMillisecond);

void BM_VirtualBusDownload(benchmark::State& state) {
  const auto& download = download_256k();
  canio::VirtualBus bus("bench_boot");
  sim::SimHost host("bench_boot");
  host.add(std::make_shared<sim::SimBootLoader>("boot", sim::BootLoaderConfig{.address = device}));
  // Returns once the host has run it, so the boot loader is up and hears the first request.
  host.call([] {});
  std::vector<uint8_t> answer;
  // Collects answer frames until one ends in EOT and the collected bytes decode; an EOT whose
  // bytes decode as incomplete keeps it reading. Two seconds without a frame throws.
  auto await_answer = [&] {
    answer.clear();
    while (true) {
      const auto frame = bus.recv(std::chrono::seconds(2));
      if (!frame) throw std::runtime_error("no answer within 2 s");
      const auto data = frame->payload();
      answer.insert(answer.end(), data.begin(), data.end());
      if (answer.back() != ravuzo::EOT) continue;
      try {
        ravuzo::decode(answer);
        return;
      } catch (const ravuzo::IncompleteFrameError&) {
      }
    }
  };
  // Each request waits for its answer before the next one is sent.
  for (auto _ : state)
    for (const auto& request : download.requests) {
      for (const auto& frame : request) bus.send(frame);
      await_answer();
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * download.image_bytes));
}
// Real time, since this thread mostly waits on the bus.
BENCHMARK(BM_VirtualBusDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
