// Speed of the J1939 receive path: frame -> PDU decoding (target: 20 M/s on one core), PDU -> frame
// encoding, TP.DT decoding, and reassembling the largest RTS/CTS message from its CAN frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "j1939/pdu.h"
#include "j1939/tp/session_table.h"

namespace corvel::j1939 {
namespace {

// Every benchmark in this file decodes this frame: a fixed id, a nonzero time and eight distinct
// payload bytes.
canio::Message sample_frame(uint32_t id) {
  canio::Message frame;
  frame.arbitration_id = id;
  frame.timestamp = 1700000000.000125;
  const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  frame.set_payload(data);
  return frame;
}

void BM_FrameToPdu(benchmark::State& state) {
  const canio::Message frame = sample_frame(0x18FEF100);
  for (auto _ : state) {
    PDU pdu = PDU::from_can_frame(frame);
    benchmark::DoNotOptimize(pdu);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameToPdu);

// Adapters that deliver frames without a time: the PDU is stamped with the current time.
void BM_FrameToPduUnstamped(benchmark::State& state) {
  canio::Message frame = sample_frame(0x18FEF100);
  // Zeroing the time is the only difference from BM_FrameToPdu, so the gap between the two figures
  // is the cost of the stamping.
  frame.timestamp = 0.0;
  for (auto _ : state) {
    PDU pdu = PDU::from_can_frame(frame);
    benchmark::DoNotOptimize(pdu);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameToPduUnstamped);

void BM_PduToFrame(benchmark::State& state) {
  // Decoded once, outside the loop, so only to_can_frame is timed.
  const PDU pdu = PDU::from_can_frame(sample_frame(0x18FEF100));
  for (auto _ : state) {
    canio::Message frame = pdu.to_can_frame();
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PduToFrame);

void BM_FrameToTpDt(benchmark::State& state) {
  const canio::Message frame = sample_frame(0x1CEB2780);
  for (auto _ : state) {
    // This includes a full PDU decode, so subtracting BM_FrameToPdu leaves the TP.DT parse alone.
    TP_DT dt = TP_DT::from_pdu(PDU::from_can_frame(frame));
    benchmark::DoNotOptimize(dt);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameToTpDt);

// RTS, then 255 packets in windows of 16 (the tool's CTS after each), all as received CAN frames.
void BM_Reassemble1785FromFrames(benchmark::State& state) {
  // 255 packets of 7 bytes fill 1785 bytes exactly: sequence 255 takes offsets 1778 to 1784.
  std::vector<uint8_t> message(J1939_TP_MAX_BYTES);
  // i * 7 wraps at 256 (i = 37 gives 3), so neighbouring bytes always differ.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
  std::vector<canio::Message> frames;
  // Frames are encoded once, before timing, and marked as received.
  auto add = [&](const PDU& pdu) {
    auto f = pdu.to_can_frame();
    f.is_rx = true;
    frames.push_back(f);
  };
  add(TP_CM::rts(128, 39, 0xD700, 1785, 255, 16));
  for (int seq = 1; seq <= 255; ++seq) {
    add(TP_DT({.originator = 128, .responder = 39, .sequence = static_cast<uint8_t>(seq),
               .bytes = std::span<const uint8_t>(message).subspan((seq - 1) * 7, 7),
               .options = {.timestamp = Timestamp{}}}));
  }
  std::size_t delivered = 0;
  for (auto _ : state) {
    // A new table each iteration, so every iteration starts with no open connection and
    // reassembles from the RTS on.
    SessionTable table;
    table.set_completion_callback([&](const Connection& c) { delivered += c.data.size(); });
    // Time starts at 1.0 and rises 0.5 ms per frame, so the 256 frames span 0.128 s.
    double now = 1.0;
    for (const auto& frame : frames) {
      const PDU pdu = PDU::from_can_frame(frame);
      // The list holds only RTS and TP.DT frames, so any frame outside the TP.CM format is parsed
      // as TP.DT.
      if (pdu.pf() == J1939_PF_TP_CM) {
        benchmark::DoNotOptimize(table.handle_tp_cm(TP_CM::from_pdu(pdu), now));
      } else {
        benchmark::DoNotOptimize(table.handle_tp_dt(TP_DT::from_pdu(pdu), now));
      }
      now += 0.0005;
    }
  }
  // Each iteration must deliver the whole message once: 1000 iterations must bring delivered to
  // 1,785,000, and a message never completed leaves it short.
  if (delivered != static_cast<std::size_t>(state.iterations()) * message.size())
    state.SkipWithError("a message was not reassembled");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * J1939_TP_MAX_BYTES);
  // Each iteration feeds 256 frames (one RTS, 255 TP.DT), reported as a rate per second.
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Reassemble1785FromFrames);

}  // namespace
}  // namespace corvel::j1939
