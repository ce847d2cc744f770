// Throughput of the adapter layer's hot paths: the virtual bus with a Notifier (one thread sending
// extended 8-byte frames, the Notifier's reader delivering them to a listener), and the two wire
// codecs. compare_python_can.sh runs BM_VirtualBusNotifier beside python-can's equivalent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "canio/interfaces/socketcand_protocol.h"
#include "canio/interfaces/udp_multicast_codec.h"
#include "canio/interfaces/virtual_bus.h"
#include "canio/notifier.h"

namespace {

using namespace corvel::canio;

// Builds one extended 8-byte frame from a counter: the low byte of i goes into the identifier's
// last byte and data byte b holds i shifted right by b bits, so for i = 7 the identifier is
// 0x18FEF107 and the data is 7, 3, 1, 0, 0, 0, 0, 0.
Message bench_frame(uint32_t i) {
  Message frame;
  frame.arbitration_id = 0x18FEF100 | (i & 0xFF);
  frame.is_extended_id = true;
  frame.dlc = 8;
  for (int b = 0; b < 8; ++b) frame.data[b] = static_cast<uint8_t>(i >> b);
  return frame;
}

// Each iteration sends `frames` frames from a new thread and waits until the Notifier's listener
// has counted them. The count is never reset, so `target` grows by `frames` every iteration.
void BM_VirtualBusNotifier(benchmark::State& state) {
  const auto frames = static_cast<uint64_t>(state.range(0));
  VirtualBus sender("bench_notifier"), receiver("bench_notifier");
  std::atomic<uint64_t> received{0};
  std::mutex mutex;
  std::condition_variable done;
  uint64_t target = 0;  // guarded by mutex
  Notifier notifier(receiver, {[&](const Message& m) {
    benchmark::DoNotOptimize(m.data[0]);
    const uint64_t n = received.fetch_add(1, std::memory_order_relaxed) + 1;
    // Taking the mutex only every 1024th frame keeps the lock off most frames. Because `target` is
    // always a multiple of `frames`, the frame that reaches it also passes `n % frames == 0`, so
    // the last wake-up is not skipped.
    if ((n & 0x3FF) == 0 || n % frames == 0) {
      std::lock_guard lock(mutex);
      if (n >= target) done.notify_one();
    }
  }});
  for (auto _ : state) {
    {
      // `target` is raised before the sender starts, so the listener never compares against the
      // previous iteration's target.
      std::lock_guard lock(mutex);
      target += frames;
    }
    std::thread sending([&] {
      for (uint64_t i = 0; i < frames; ++i) sender.send(bench_frame(static_cast<uint32_t>(i)));
    });
    {
      std::unique_lock lock(mutex);
      // The predicate rechecks the count, which covers spurious wake-ups and a notify that fired
      // before this thread began waiting.
      done.wait(lock, [&] { return received.load(std::memory_order_relaxed) >= target; });
    }
    // The join comes after the wait, when the sender has usually finished already.
    sending.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
  // Reported beside the rate, so a run can be read together with the receiver's dropped-frame
  // count.
  state.counters["dropped"] = static_cast<double>(receiver.dropped_frames());
}
BENCHMARK(BM_VirtualBusNotifier)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Sending and then receiving with a zero timeout on the same thread measures a single hop with no
// thread handoff.
void BM_VirtualBusSendRecvSameThread(benchmark::State& state) {
  VirtualBus sender("bench_direct"), receiver("bench_direct");
  const Message frame = bench_frame(1);
  for (auto _ : state) {
    sender.send(frame);
    benchmark::DoNotOptimize(receiver.recv(std::chrono::duration<double>(0)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualBusSendRecvSameThread);

void BM_UdpMulticastEncode(benchmark::State& state) {
  Message frame = bench_frame(7);
  frame.timestamp = 1700000000.25;
  frame.channel = "can0";
  for (auto _ : state) benchmark::DoNotOptimize(udp_multicast::encode_datagram(frame));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpMulticastEncode);

void BM_UdpMulticastDecode(benchmark::State& state) {
  Message frame = bench_frame(7);
  frame.timestamp = 1700000000.25;
  frame.channel = "can0";
  const std::string datagram = udp_multicast::encode_datagram(frame);
  // The span only views `datagram`, which outlives the loop.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  for (auto _ : state) benchmark::DoNotOptimize(udp_multicast::decode_datagram(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpMulticastDecode);

void BM_SocketcandParseFrames(benchmark::State& state) {
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += "< frame 18FEF100 1700000000.123456 0011223344556677 >";
  const std::string channel = "vcan0";
  for (auto _ : state) {
    // A fresh parser each iteration keeps buffered leftovers from carrying into the next pass.
    socketcand::RecordParser parser;
    parser.feed(chunk);
    while (auto record = parser.next_record()) benchmark::DoNotOptimize(socketcand::parse_frame(*record, channel));
  }
  // Each chunk holds 100 records, so it counts as 100 items.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SocketcandParseFrames);

}  // namespace
