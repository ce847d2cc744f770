// Speed of the loader's byte work: CRC-16, frame encoding and decoding, and loading a 1 MiB
// firmware image from Intel HEX (parse, digest check) together with producing its Intel HEX view.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "image_builder.h"
#include "ihex/hex_reader.h"
#include "ihex/hex_writer.h"
#include "ravuzo/image.h"
#include "ravuzo/protocol.h"

using namespace corvel::ravuzo;

namespace {

Bytes pattern(std::size_t n) { return test::body_pattern(n); }

void BM_Crc16(benchmark::State& state) {
  const Bytes data = pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(crc16(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(16)->Arg(336)->Arg(1 << 20);

// A full PROGRAM_FLASH request: 16 Intel HEX records of 21 bytes.
void BM_EncodeProgramFlash(benchmark::State& state) {
  const Bytes payload = pattern(336);
  for (auto _ : state)
    benchmark::DoNotOptimize(encode(RAVuzoCommand::PROGRAM_FLASH, payload));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 336);
}
BENCHMARK(BM_EncodeProgramFlash);

void BM_DecodeProgramFlash(benchmark::State& state) {
  const Bytes wire = encode(RAVuzoCommand::PROGRAM_FLASH, pattern(336));
  for (auto _ : state)
    benchmark::DoNotOptimize(decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_DecodeProgramFlash);

struct HexImage {
  std::string text;
  std::string path;
};

const HexImage& one_mib_hex_image() {
  static const HexImage image = [] {
    test::ImagePlan plan;
    plan.header_size = 0x200;
    plan.body = pattern((1 << 20) - 0x200 - 64);
    plan.tlvs = {{static_cast<uint16_t>(ImageTlvType::ECDSA_SIG), Bytes(72, 0x30)}};
    const auto built = test::build_image(plan);
    HexImage out;
    out.text = test::to_hex_text(built.bytes, 0x08020000, 16);
    out.path = (std::filesystem::temp_directory_path() / "corvel_ravuzo_bench_1mib.hex").string();
    std::ofstream(out.path, std::ios::binary) << out.text;
    return out;
  }();
  return image;
}

// From text in memory: Intel HEX parse, header and TLV checks, SHA-256, Intel HEX view.
void BM_LoadHexImageAndHexdata(benchmark::State& state) {
  const auto& image = one_mib_hex_image();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(image.text.data()), image.text.size());
  for (auto _ : state) {
    const Image loaded("fw.hex", bytes);
    benchmark::DoNotOptimize(loaded.hexdata());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
  state.SetLabel("1 MiB image");
}
BENCHMARK(BM_LoadHexImageAndHexdata)->Unit(benchmark::kMillisecond);

// The reference for the view above: reading and writing the same Intel HEX text with the Intel
// HEX library alone (no image checks, no digest).
void BM_IhexReadWriteSameText(benchmark::State& state) {
  const auto& image = one_mib_hex_image();
  for (auto _ : state) {
    const corvel::ihex::HexContent content = corvel::ihex::read_hex(image.text);
    benchmark::DoNotOptimize(corvel::ihex::write_hex(content));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
  state.SetLabel("1 MiB image");
}
BENCHMARK(BM_IhexReadWriteSameText)->Unit(benchmark::kMillisecond);

// The same from a file on disk, as the loader does it.
void BM_LoadHexImageFileAndHexdata(benchmark::State& state) {
  const auto& image = one_mib_hex_image();
  for (auto _ : state) {
    const Image loaded(std::filesystem::path(image.path));
    benchmark::DoNotOptimize(loaded.hexdata());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_LoadHexImageFileAndHexdata)->Unit(benchmark::kMillisecond);

}  // namespace
