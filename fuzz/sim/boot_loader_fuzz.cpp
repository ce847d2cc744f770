// Feeds arbitrary bus traffic to the simulated boot loader. The first byte picks the form:
//   even — the rest is the payload of one PROGRAM_FLASH request (binary Intel HEX records), sent
//          after an erase and followed by JUMP_TO_APP, so the record checks and the application
//          check see any bytes;
//   odd  — the rest is a run of CAN frames, each: identifier selector, length (low 4 bits), data.
// Whatever comes in, every frame the device sends carries at most 8 bytes on the answer
// identifier, and the device's answers decode (their CRC matches).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ravuzo/errors.h"
#include "ravuzo/protocol.h"
#include "sim/boot_loader_core.h"

using namespace corvel;

namespace {

constexpr uint8_t device = 17;

void check(const sim::BootReaction& reaction, std::vector<uint8_t>& collected) {
  for (const auto& frame : reaction.frames) {
    if (frame.dlc > 8 || ((frame.arbitration_id >> 16) & 0xFF) != sim::loader_pdu_format ||
        (frame.arbitration_id & 0xFF) != device)
      std::abort();
    const auto data = frame.payload();
    collected.insert(collected.end(), data.begin(), data.end());
    try {
      ravuzo::decode(collected);
      collected.clear();
    } catch (const ravuzo::IncompleteFrameError&) {
    } catch (const ravuzo::RavuzoError&) {
      std::abort();
    }
  }
}

void send(sim::BootLoaderCore& core, ravuzo::RAVuzoCommand command,
          std::span<const uint8_t> payload, std::vector<uint8_t>& collected) {
  const auto stuffed = ravuzo::encode(command, payload);
  canio::Message frame;
  frame.arbitration_id = sim::loader_frame_id(device, 39);
  for (std::size_t at = 0; at < stuffed.size(); at += 8) {
    frame.set_payload(std::span<const uint8_t>(stuffed).subspan(
        at, std::min<std::size_t>(8, stuffed.size() - at)));
    check(core.receive(frame), collected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  sim::BootLoaderCore core(
      sim::BootLoaderConfig{.address = device, .app_check = sim::AppCheck::image});
  std::vector<uint8_t> collected;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    send(core, ravuzo::RAVuzoCommand::ERASE_FLASH, {}, collected);
    send(core, ravuzo::RAVuzoCommand::PROGRAM_FLASH, rest, collected);
    send(core, ravuzo::RAVuzoCommand::JUMP_TO_APP, {}, collected);
    return 0;
  }
  std::size_t at = 0;
  while (at + 2 <= rest.size()) {
    canio::Message frame;
    const uint8_t selector = rest[at];
    // Mostly frames to the device from a few tools; sometimes someone else's frame.
    frame.arbitration_id = selector < 0xF0 ? sim::loader_frame_id(device, selector & 0x03)
                                           : sim::loader_frame_id(selector & 0x0F, 39);
    const std::size_t length = std::min<std::size_t>(rest[at + 1] & 0x0F, 8);
    at += 2;
    const std::size_t n = std::min(length, rest.size() - at);
    frame.set_payload(rest.subspan(at, n));
    at += n;
    check(core.receive(frame), collected);
  }
  return 0;
}
