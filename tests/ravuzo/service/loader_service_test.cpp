// The loader service and its commands in-process: a real engine running its scheduler thread, the
// CAN bus on a virtual channel, simulated boot loaders on the same channel (tests/ravuzo/service/
// loader_bench.h), and a bare virtual bus watching what the tool puts on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "canio/interfaces/virtual_bus.h"
#include "ravuzo/image_builder.h"
#include "loader_bench.h"
#include "ravuzo/image.h"
#include "ravuzo/service/signals.h"

using namespace corvel;
using namespace corvel::ravuzo;
using namespace corvel::ravuzo::test;

namespace {

// A test's own channel name, so that the tests of one process never share a bus.
std::string channel_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("loader_") + info->name();
}

// Loader requests the tool put on the channel since the watcher opened: (device, first data byte
// of each CAN frame).
class WireWatch {
public:
  explicit WireWatch(const std::string& channel) : m_bus(channel) {}
  std::vector<uint8_t> requested_devices() {
    std::vector<uint8_t> devices;
    while (auto frame = m_bus.recv(std::chrono::seconds(0)))
      if ((frame->arbitration_id & 0xFFFF00FF) == 0x18D60027) devices.push_back((frame->arbitration_id >> 8) & 0xFF);
    return devices;
  }

private:
  canio::VirtualBus m_bus;
};

std::string write_file(const std::string& folder, const std::string& name, const std::string& content) {
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string image_bytes(std::size_t body) {
  ravuzo::test::ImagePlan plan;
  plan.body = ravuzo::test::body_pattern(body);
  const auto bytes = ravuzo::test::build_image(plan).bytes;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ---- scan ----

TEST(LoaderScan, CountsTheDevicesInBootModeAndNeverAsksTheToolsOwnAddress) {
  struct Case {
    std::vector<uint8_t> devices;
    std::string verdict;
    std::size_t found;
  };
  // A device at the tool's own address (39) is never asked, so never counted.
  for (const Case& c : {Case{{}, "No devices detected", 0}, Case{{17}, "Detected 1 device", 1},
                        Case{{17, 42, 39}, "Detected 2 devices", 2}}) {
    SCOPED_TRACE(c.verdict);
    LoaderBench bench(channel_name() + std::to_string(c.devices.size()));
    for (uint8_t address : c.devices) bench.add_boot_loader(address);
    WireWatch wire(bench.channel());
    bench.line("ravuzo scan");
    ASSERT_TRUE(bench.wait_for_line(c.verdict)) << ::testing::PrintToString(bench.lines());
    EXPECT_EQ(bench.count("Timeout"), 0u);

    const auto asked = wire.requested_devices();
    EXPECT_EQ(asked.size(), 253u) << "one single-frame READ_BOOT_INFO per address";
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 39), 0);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));

    const auto results = bench.scan_results();
    ASSERT_EQ(results.size(), c.found);
    if (c.found >= 1) {
      EXPECT_EQ(results[0], (std::pair<int64_t, std::pair<int64_t, int64_t>>{17, {1, 2}}));
      EXPECT_TRUE(bench.has("Found address 17 0x11. Bootloader protocol version 1.2"));
    }
    if (c.found == 2) {
      EXPECT_TRUE(bench.has("Found address 42 0x2A. Bootloader protocol version 1.2"));
    }
  }
}

// ---- query commands ----

TEST(LoaderQueries, PrintTheAnswerOfTheAskedDevice) {
  LoaderBench bench(channel_name());
  bench.add_boot_loader(17);
  bench.add_boot_loader(18);
  struct Case {
    std::string line;
    std::string printed;
  };
  for (const Case& c : {Case{"ravuzo bootinfo 17", "Bootinfo response from 17: 01 02"},
                        Case{"ravuzo oeminfo 0x11", "OEM info response from 17: 51 75 65 6e 6c 61 72"},
                        Case{"ravuzo appinfo 18", "Appinfo response from 18: "},
                        Case{"ravuzo erase 17", "Erase response from 17: "}}) {
    SCOPED_TRACE(c.line);
    bench.line(c.line);
    ASSERT_TRUE(bench.wait_for_line(c.printed)) << ::testing::PrintToString(bench.lines());
  }
  // Every answer was published; none timed out.
  ASSERT_TRUE(bench.wait_for_answers(4));
  EXPECT_EQ(bench.answers().size(), 4u);
  EXPECT_EQ(bench.count("Timeout waiting for response"), 0u);
}

TEST(LoaderQueries, JumpAnswersOnceAnApplicationIsInFlash) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  // Erased flash: the device refuses with NAK, which the command ignores until its time-out.
  bench.line("ravuzo jump 17");
  ASSERT_TRUE(bench.wait_for_line("Timeout waiting for response"));
  EXPECT_FALSE(bench.has("jumped to app"));
  ASSERT_EQ(bench.answers().size(), 1u);
  EXPECT_EQ(bench.answers()[0].command, RAVuzoCommand::NAK);

  const auto path = write_file(bench.folder(), "app.bin", image_bytes(600));
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("Updated to version 1.4.2+17"));
  device->reset_to_boot();
  bench.line("ravuzo jump 17");
  ASSERT_TRUE(bench.wait_for_line("Address 17 jumped to app"));
  EXPECT_EQ(bench.count("Timeout waiting for response"), 1u);
}

TEST(LoaderQueries, ANakOrSilenceRunsIntoTheTimeout) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  for (const char* fault : {"nak", "silent"}) {
    SCOPED_TRACE(fault);
    device->set_fault(fault);
    const auto before = bench.count("Timeout waiting for response");
    bench.line("ravuzo bootinfo 17");
    ASSERT_TRUE(bench.wait_for_line("Timeout waiting for response", before + 1));
    EXPECT_FALSE(bench.has("Bootinfo response"));
  }
}

TEST(LoaderQueries, ASecondQueryOfTheSameKindLeavesTheFirstOnesTimeout) {
  LoaderBench bench(channel_name());
  bench.add_boot_loader(18);
  // 17 is silent; the second query finds the first one's job under the name and has none of its
  // own. Its answer must not take the first one's time-out away.
  bench.line("ravuzo bootinfo 17");
  bench.line("ravuzo bootinfo 18");
  ASSERT_TRUE(bench.wait_for_line("Bootinfo response from 18: 01 02"));
  ASSERT_TRUE(bench.wait_for_line("Timeout waiting for response")) << ::testing::PrintToString(bench.lines());
  EXPECT_EQ(bench.count("Bootinfo response"), 1u);
}

TEST(LoaderScan, AScanWhileOneRunsLeavesNoListenerBehind) {
  LoaderBench bench(channel_name());
  bench.add_boot_loader(17);
  bench.line("ravuzo scan");
  bench.line("ravuzo scan");
  ASSERT_TRUE(bench.wait_for_line("Detected"));
  EXPECT_TRUE(bench.has("A scan is already running"));
  ASSERT_TRUE(bench.wait([&] { return bench.engine().scheduler().find(std::string("ravuzo-scan-timeout")) == nullptr; }));
  const auto found = bench.count("Found address 17");
  // A later boot-information answer belongs to its own query only.
  bench.line("ravuzo bootinfo 17");
  ASSERT_TRUE(bench.wait_for_line("Bootinfo response from 17: 01 02"));
  EXPECT_EQ(bench.count("Found address 17"), found) << ::testing::PrintToString(bench.lines());
  EXPECT_EQ(bench.count("Detected"), 1u);
}

TEST(LoaderQueries, AnAddressOutOfRangeIsRefusedBeforeAnythingIsSent) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  WireWatch wire(bench.channel());
  bench.line("ravuzo bootinfo 254");
  bench.line("ravuzo bootinfo");
  EXPECT_TRUE(bench.has("value must not be greater than 253")) << ::testing::PrintToString(bench.lines());
  EXPECT_TRUE(bench.has("Required arguments"));
  EXPECT_TRUE(wire.requested_devices().empty());
  EXPECT_EQ(device->requests(), 0u);
}

TEST(LoaderQueries, WithoutABusRequestsAreDroppedAndTheCommandTimesOut) {
  LoaderBench bench(channel_name(), false);
  auto device = bench.add_boot_loader(17);
  WireWatch wire(bench.channel());
  bench.line("ravuzo bootinfo 17");
  ASSERT_TRUE(bench.wait_for_line("Timeout waiting for response"));
  EXPECT_TRUE(wire.requested_devices().empty());
  EXPECT_EQ(device->requests(), 0u);
}

// ---- receive path ----

TEST(LoaderReceive, AnswersCutAtEveryPositionAreDecoded) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  // The OEM answer "Quenlar" is 12 stuffed bytes: a cut after each of them, one at a time.
  const std::string expected = "OEM info response from 17: 51 75 65 6e 6c 61 72";
  for (std::size_t cut = 1; cut < 12; ++cut) {
    SCOPED_TRACE(cut);
    device->set_answer_cuts({cut});
    bench.line("ravuzo oeminfo 17");
    ASSERT_TRUE(bench.wait_for_line(expected, cut)) << ::testing::PrintToString(bench.lines());
  }
  // Every answer cut right after an escaped 0x04 (the device appends a 0x04 where there is none).
  device->set_answer_cuts({});
  device->set_fault("split_eot");
  bench.line("ravuzo bootinfo 17");
  ASSERT_TRUE(bench.wait_for_line("Bootinfo response from 17: 01 02 04"));
  bench.line("ravuzo oeminfo 17");
  ASSERT_TRUE(bench.wait_for_line("OEM info response from 17: 51 75 65 6e 6c 61 72 04"));
}

TEST(LoaderReceive, ABadCrcPublishesNothingAndTheNextGoodAnswerDecodes) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  device->set_fault("bad_crc");
  bench.line("ravuzo bootinfo 17");
  ASSERT_TRUE(bench.wait_for_line("Timeout waiting for response"));
  EXPECT_TRUE(bench.answers().empty());
  device->set_fault("");
  bench.line("ravuzo bootinfo 17");
  ASSERT_TRUE(bench.wait_for_line("Bootinfo response from 17: 01 02"));
  EXPECT_EQ(bench.count("Timeout waiting for response"), 1u);
  ASSERT_TRUE(bench.wait_for_answers(1));
  ASSERT_EQ(bench.answers().size(), 1u);
  EXPECT_EQ(bench.answers()[0].payload, (std::vector<uint8_t>{1, 2}));
}

// ---- connection ----

TEST(LoaderConnection, OneTransmitThreadAcrossReconnects) {
  LoaderBench bench(channel_name());
  bench.add_boot_loader(17);
  auto transmit_threads = [&] {
    int n = 0;
    for (const auto& [name, thread] : bench.engine().threads())
      if (name == RAVuzoService::transmit_thread && thread->alive()) ++n;
    return n;
  };
  EXPECT_EQ(transmit_threads(), 1);
  for (int round = 0; round < 3; ++round) {
    bench.disconnect();
    EXPECT_FALSE(bench.service().connected());
    EXPECT_EQ(transmit_threads(), 0);
    bench.connect();
    EXPECT_EQ(transmit_threads(), 1);
  }
  bench.line("ravuzo bootinfo 17");
  ASSERT_TRUE(bench.wait_for_line("Bootinfo response from 17: 01 02"));
}
