// Decoding a single CAN frame into a PDU, and encoding it back, must not touch the heap: the receive
// path runs for every frame on the bus. Counts allocations made by this thread while armed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "j1939/pdu.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"

namespace {
thread_local bool g_armed = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

// The replacement pair below allocates with malloc and frees with free; g++ cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (g_armed) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvel::j1939 {
namespace {

template <typename F>
std::size_t allocations_in(F&& f) {
  g_allocations = 0;
  g_armed = true;
  f();
  g_armed = false;
  return g_allocations;
}

TEST(PduAllocation, SingleFramesStayOffTheHeap) {
  canio::Message frame;
  frame.arbitration_id = 0x1CEB2780;
  frame.timestamp = 1700000000.0;
  const uint8_t packet[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  frame.set_payload(packet);
  EXPECT_EQ(allocations_in([&] {
              const PDU pdu = PDU::from_can_frame(frame);
              const PDU copy = pdu;
              const auto back = copy.to_can_frame();
              EXPECT_EQ(back.arbitration_id, frame.arbitration_id);
            }),
            0u);
  EXPECT_EQ(allocations_in([&] {
              const TP_DT dt = TP_DT::from_pdu(PDU::from_can_frame(frame));
              EXPECT_EQ(dt.sequence(), 1);
            }),
            0u);
}

TEST(PduAllocation, TransportMessagesTakeOneBlock) {
  std::vector<uint8_t> data(1785, 0x5A);
  EXPECT_EQ(allocations_in([&] {
              const PDU pdu({.data = data, .pgn = 0xFECA, .is_tp = true,
                             .timestamp = Timestamp{}});
              const PDU copy = pdu;
              EXPECT_EQ(copy.data().size(), 1785u);
            }),
            1u);
}

}  // namespace
}  // namespace corvel::j1939
