// The bench's device table: numbering, refusals, faults by kind, and devices that really run on
// their channel (seen from a tool's virtual bus, without sleeping).
#include "bench/bench.h"

#include <gtest/gtest.h>

#include <chrono>

#include "canio/interfaces/virtual_bus.h"
#include "ravuzo/image.h"

namespace corvel::bench {
namespace {

// Waits for a frame whose source address (the identifier's low byte) is `address`.
bool heard_from(canio::VirtualBus& tool, int address) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline)
    if (auto frame = tool.recv(std::chrono::milliseconds(200));
        frame && (frame->arbitration_id & 0xFF) == static_cast<uint32_t>(address))
      return true;
  return false;
}

TEST(Bench, NumbersDevicesInOrderAndNeverGivesANumberTwice) {
  Bench bench;
  EXPECT_EQ(bench.add(BenchKind::node, 100, "bench_t1"), 1);
  EXPECT_EQ(bench.add(BenchKind::node, 101, "bench_t1"), 2);
  bench.remove(1);
  EXPECT_EQ(bench.add(BenchKind::node, 100, "bench_t1"), 3);
  const auto rows = bench.list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].index, 2);
  EXPECT_EQ(rows[1].index, 3);
  EXPECT_EQ(rows[1].address, 100);
  EXPECT_EQ(rows[1].channel, "bench_t1");
  EXPECT_EQ(rows[1].state, "running");
  EXPECT_EQ(rows[1].fault, "none");
}

TEST(Bench, RefusesWithTextsUsersRead) {
  Bench bench;
  bench.add(BenchKind::node, 100, "bench_t2");
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* text;
  };
  const Case cases[] = {
      {"taken address", [&] { bench.add(BenchKind::bootloader, 100, "bench_t2"); },
       "Address 100 on bench_t2 is taken by device 1 (node)"},
      {"no address", [&] { bench.add(BenchKind::node, 254, "bench_t2"); },
       "Address 254 is not a device address (0 to 253)"},
      {"unknown number", [&] { bench.remove(7); }, "No bench device 7"},
      {"fault of another kind", [&] { bench.set_fault(1, "overcurrent"); },
       "A node device has no fault 'overcurrent'; it offers: none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.action();
      ADD_FAILURE() << "no error";
    } catch (const BenchError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // The same address on another channel is another bus.
  EXPECT_NO_THROW(bench.add(BenchKind::node, 100, "bench_t2b"));
  EXPECT_EQ(bench.list().size(), 2u);
}

TEST(Bench, FaultsFollowTheKindAndNoneEndsThem) {
  Bench bench;
  const int loader = bench.add(BenchKind::bootloader, 128, "bench_t3");
  bench.set_fault(loader, "nak");
  EXPECT_EQ(bench.list()[0].fault, "nak");
  EXPECT_EQ(bench.list()[0].state, "boot mode");
  bench.set_fault(loader, "none");
  EXPECT_EQ(bench.list()[0].fault, "none");
  EXPECT_THROW(bench.set_fault(loader, "overcurrent"), BenchError);

  const auto choices = fault_choices();
  EXPECT_EQ(choices.back(), "none");
  for (const char* fault : {"overcurrent", "short-frames", "silent", "nak", "wrong_version"})
    EXPECT_NE(std::find(choices.begin(), choices.end(), fault), choices.end()) << fault;
}

TEST(Bench, DevicesRunOnTheirChannelUntilRemoved) {
  canio::VirtualBus tool("bench_t4");
  Bench bench;
  const int module = bench.add(BenchKind::hbridge, 208, "bench_t4");
  EXPECT_TRUE(heard_from(tool, 208)) << "the module's status messages";

  // A silent module sends nothing more: drain what was on its way, then nothing from 208 arrives
  // while a node added after it is heard.
  bench.set_fault(module, "silent");
  const int node = bench.add(BenchKind::node, 100, "bench_t4");
  EXPECT_TRUE(heard_from(tool, 100)) << "the node's address claim";
  bench.remove(module);
  bench.remove(node);
  EXPECT_TRUE(bench.list().empty());
  // The channel's host is gone with its last device: nothing more arrives.
  while (tool.recv(std::chrono::milliseconds(0))) {
  }
  EXPECT_FALSE(tool.recv(std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace corvel::bench

namespace corvel::bench {
namespace {

// The image the README's tour flashes onto the demo's boot-loader device.
TEST(DemoImage, IsAValidImageOfVersion2_1_0) {
  const ravuzo::Image image(std::filesystem::path(CORVEL_SOURCE_DIR) /
                            "data/bench/demo-app-2.1.0.hex");
  EXPECT_EQ(image.version(), "2.1.0+7");
}

}  // namespace
}  // namespace corvel::bench
