// The firmware update in-process: `ravuzo program` against simulated boot loaders on a virtual
// channel, with the J1939 service answering for the version check (tests/ravuzo/service/
// loader_bench.h). The device's flash must end up equal to the image byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "canio/interfaces/virtual_bus.h"
#include "ravuzo/image_builder.h"
#include "loader_bench.h"
#include "ravuzo/image.h"

using namespace corvel;
using namespace corvel::ravuzo;
using namespace corvel::ravuzo::test;

namespace {

std::string channel_name() {
  return std::string("program_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::string write_file(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string write_file(const std::string& folder, const std::string& name, const std::string& text) {
  return write_file(folder, name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> image(std::size_t body_size, uint32_t build = 17) {
  ravuzo::test::ImagePlan plan;
  plan.body = ravuzo::test::body_pattern(body_size);
  plan.build = build;
  return ravuzo::test::build_image(plan).bytes;
}

// Frames the tool sent on the channel since the watcher opened.
std::size_t frames_from_tool(canio::VirtualBus& watch) {
  std::size_t n = 0;
  while (auto frame = watch.recv(std::chrono::seconds(0)))
    if ((frame->arbitration_id & 0xFF) == 39) ++n;
  return n;
}

}  // namespace

TEST(LoaderProgram, HexAndBinaryImagesEndUpInFlashWithEveryLineAndProgressStep) {
  // 4 KiB of body: with header and TLV area 260 data records and more, so 17 chunks; the HEX file
  // lies above 64 KiB, so its records begin with an extended linear address record.
  const auto bytes = image(4096);
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases{
      {"firmware.hex", ravuzo::test::to_hex_text(bytes, 0x00012000)},
      {"firmware.bin", std::string(bytes.begin(), bytes.end())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoaderBench bench(channel_name() + c.name.substr(9));
    auto device = bench.add_boot_loader(17);
    const auto path = write_file(bench.folder(), c.name, c.content);
    const Image expected(path);

    bench.line("ravuzo program --erase 17 \"" + path + "\"");
    ASSERT_TRUE(bench.wait_for_line("Updated to version 1.4.2+17")) << ::testing::PrintToString(bench.lines());
    ASSERT_TRUE(bench.wait_for_progress({100, "Update to version 1.4.2+17 complete"}));

    EXPECT_EQ(device->flash(), expected.content()) << "the flash holds the image byte for byte";
    const std::vector<std::string> steps{
        "Loaded image " + c.name + " 4096 bytes, version 1.4.2+17",
        "17 Erasing flash...",
        "17 Flash erased in ",
        "17 Programming " + std::to_string(expected.size()) + " bytes",
        "17 Programmed in ",
        "17 Completing update...",
        "17 Update complete. Verifying version",
        "17 Updated to version 1.4.2+17",
    };
    const auto lines = bench.lines();
    std::size_t at = 0;
    for (const auto& step : steps) {
      while (at < lines.size() && lines[at].find(step) == std::string::npos) ++at;
      EXPECT_LT(at, lines.size()) << "missing or out of order: " << step;
    }
    EXPECT_FALSE(bench.has("failed"));

    const auto progress = bench.progress();
    ASSERT_GE(progress.size(), 5u);
    EXPECT_EQ(progress[0], (Progress{-1, "Erasing flash..."}));
    EXPECT_EQ(progress[1], (Progress{0, "Programming..."}));
    const std::vector<Progress> tail(progress.end() - 3, progress.end());
    EXPECT_EQ(tail, (std::vector<Progress>{{-1, "Completing update"},
                                           {-1, "Verifying version information"},
                                           {100, "Update to version 1.4.2+17 complete"}}));
    int64_t last = 0;
    for (std::size_t i = 2; i + 3 < progress.size(); ++i) {
      EXPECT_GT(progress[i].value, last) << "chunk progress rises";
      EXPECT_LT(progress[i].value, 100);
      EXPECT_NE(progress[i].text.find(" kByte/sec"), std::string::npos) << progress[i].text;
      last = progress[i].value;
    }
    EXPECT_GE(progress.size() - 5, 16u) << "one progress signal per full chunk";
  }
}

TEST(LoaderProgram, AVersionMismatchIsReported) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  device->set_fault("wrong_version");
  const auto path = write_file(bench.folder(), "app.bin", image(700));
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("Version check failed. Expected 1.4.2+17, got 1.4.2+18"))
      << ::testing::PrintToString(bench.lines());
  ASSERT_TRUE(bench.wait_for_progress({-1, "Update to version 1.4.2+17 failed"}));
  EXPECT_EQ(bench.progress().back(), (Progress{-1, "Update to version 1.4.2+17 failed"}));
  EXPECT_FALSE(bench.has("Updated to version"));
}

TEST(LoaderProgram, ADeviceThatStopsAnsweringStillGetsTheJumpAndTheChecks) {
  LoaderBench bench(channel_name());
  // Starts whatever image header it holds, so the jump after the failure takes it to the network.
  auto device = bench.add_boot_loader(17, sim::AppCheck::header);
  device->set_fault("stop_after_chunks");
  device->set_chunk_limit(2);
  const auto path = write_file(bench.folder(), "app.bin", image(4096));
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("Updated to version 1.4.2+17")) << ::testing::PrintToString(bench.lines());
  EXPECT_TRUE(bench.has("17 Programming failed"));
  EXPECT_FALSE(bench.has("Programmed in"));
  EXPECT_TRUE(bench.has("17 Completing update..."));
  EXPECT_TRUE(bench.has("17 Update complete. Verifying version"));
  ASSERT_TRUE(bench.wait_for_progress({100, "Update to version 1.4.2+17 complete"}));
  const auto progress = bench.progress();
  // Two chunks answered, the third not: two speed signals, then the failure.
  ASSERT_EQ(progress.size(), 7u);
  EXPECT_EQ(progress[4], (Progress{100, "Failed"}));
  EXPECT_EQ(progress[5], (Progress{-1, "Verifying version information"}));
}

TEST(LoaderProgram, NoClaimAfterTheJumpIsAFailedUpdate) {
  LoaderBench bench(channel_name());
  // Checks the whole image: half of one does not start, so no claim ever comes.
  auto device = bench.add_boot_loader(17);
  device->set_fault("stop_after_chunks");
  device->set_chunk_limit(1);
  const auto path = write_file(bench.folder(), "app.bin", image(4096));
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("17 Update failed")) << ::testing::PrintToString(bench.lines());
  ASSERT_TRUE(bench.wait_for_progress({-1, "Update failed"}));
  EXPECT_EQ(bench.progress().back(), (Progress{-1, "Update failed"}));
  EXPECT_FALSE(bench.has("Verifying version"));
  EXPECT_TRUE(bench.service().wait_programming(5));
}

TEST(LoaderProgram, NoAnswerToTheVersionRequestGivesUpWithGotNothing) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  device->set_fault("silent");
  const auto path = write_file(bench.folder(), "app.bin", image(500));
  // Silent from the start: the erase is not answered and the update ends there.
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("Erase timeout. Programming failed"));
  ASSERT_TRUE(bench.service().wait_programming(5));
  EXPECT_EQ(bench.progress().size(), 1u) << "no progress signal after an erase time-out";
  EXPECT_FALSE(bench.has("Completing update"));

  // Answering loader frames but taken off the network once its application started: the claim
  // comes, the software identification never does. The request goes out a second after the
  // claim; the device is gone long before.
  device->set_fault("");
  auto times = quick_times();
  times.version_delay = 1.0;
  bench.service().set_sequence_times(times);
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("17 Update complete. Verifying version"));
  bench.host().remove(*device);
  ASSERT_TRUE(bench.wait_for_line("Version check failed. Expected 1.4.2+17, got nothing"))
      << ::testing::PrintToString(bench.lines());
}

TEST(LoaderProgram, ASecondProgramWhileOneRunsDoesNothing) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  device->set_fault("silent");  // the first update waits for its erase answer
  const auto path = write_file(bench.folder(), "app.bin", image(500));
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("17 Erasing flash..."));
  ASSERT_TRUE(bench.service().programming());
  bench.line("ravuzo program 17 " + path);
  ASSERT_TRUE(bench.wait_for_line("Erase timeout"));
  ASSERT_TRUE(bench.service().wait_programming(5));
  EXPECT_EQ(bench.count("Loaded image"), 1u);
  EXPECT_EQ(bench.count("Erase timeout"), 1u);
}

TEST(LoaderProgram, AnImageThatDoesNotLoadStopsBeforeAnyFrameIsSent) {
  LoaderBench bench(channel_name());
  auto device = bench.add_boot_loader(17);
  auto corrupt = image(300);
  corrupt[40] ^= 0xFF;  // a body byte: the digest no longer matches
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases{
      {bench.folder() + "/missing.hex", "No such file or directory."},
      {write_file(bench.folder(), "corrupt.bin", corrupt), "SHA256 hash mismatch! Image="},
      {write_file(bench.folder(), "broken.hex", std::string(":10000000ZZ\n")), "Intel HEX line 1"},
      {write_file(bench.folder(), "notanimage.bin", std::vector<uint8_t>(64, 0x11)), "Incorrect magic value 0x11111111"},
  };
  canio::VirtualBus watch(bench.channel());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    bench.line("ravuzo program 17 \"" + c.path + "\"");
    ASSERT_TRUE(bench.wait_for_line("Could not load " + c.path + ". " + c.reason))
        << ::testing::PrintToString(bench.lines());
    ASSERT_TRUE(bench.service().wait_programming(5));
  }
  EXPECT_EQ(frames_from_tool(watch), 0u);
  EXPECT_EQ(device->requests(), 0u);
  EXPECT_TRUE(bench.progress().empty());
  EXPECT_FALSE(bench.has("Erasing"));
}
