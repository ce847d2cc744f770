// The loader commands end to end: the real binary in console mode (`corvel -c -Z`) connects over
// socketcand on loopback to a daemon played by this test, which bridges to a virtual channel with
// simulated boot loaders (socketcand_bridge.h).
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/corvel_harness.h"
#include "ravuzo/image.h"
#include "ravuzo/image_builder.h"
#include "sim/sim_boot_loader.h"
#include "sim/sim_host.h"
#include "socketcand_bridge.h"

using namespace corvel;
using namespace corvel::testing;
using corvel::ravuzo::test::SocketcandBridge;

namespace {

constexpr auto patience = std::chrono::seconds(30);

class LoaderConsole : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string channel = std::string("e2e_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    host = std::make_unique<sim::SimHost>(channel);
    bridge = std::make_unique<SocketcandBridge>(channel);
    child = harness.start();
    child->write("can0\nset -p can/0 can_interface socketcand\nset -p can/0 can_channel " + bridge->channel() +
                 "\ncan0 start\n");
  }
  void TearDown() override {
    if (child) child->finish(patience);
    child.reset();
    bridge.reset();
    host->stop();
  }
  std::shared_ptr<sim::SimBootLoader> add(uint8_t address) {
    auto device = std::make_shared<sim::SimBootLoader>("boot" + std::to_string(address),
                                                       sim::BootLoaderConfig{.address = address});
    device->set_start_delay(0.05);
    host->add(device);
    host->call([] {});
    return device;
  }
  // Writes the line and waits for one more occurrence of `expect` than the output held before.
  bool say(const std::string& line, const std::string& expect) {
    const std::size_t before = child->output_count(expect);
    child->write(line + "\n");
    if (child->wait_for_output(expect, before + 1, patience)) return true;
    // What the program said instead, for the failure report; the conversation ends here.
    const auto run = CorvelHarness::result_of(child->finish(std::chrono::seconds(5)));
    child.reset();
    ADD_FAILURE() << "no new \"" << expect << "\" after \"" << line << "\"; output:\n" << run.out << run.err;
    return false;
  }
  // The bus connects on a thread of its own: asks the device at `address` until it answers, so
  // the next request is known to reach the bus.
  bool await_connection(uint8_t address) {
    const std::string answer = "Bootinfo response from " + std::to_string(address) + ":";
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::size_t before = child->output_count(answer);
      child->write("ravuzo bootinfo " + std::to_string(address) + "\n");
      // Longer than the query's own time-out, so no earlier query is still waiting.
      if (child->wait_for_output(answer, before + 1, std::chrono::milliseconds(1500))) return true;
    }
    return false;
  }
  CorvelRun quit() {
    child->write("quit\n");
    auto result = CorvelHarness::result_of(child->finish(patience));
    child.reset();
    return result;
  }

  CorvelHarness harness;
  std::unique_ptr<sim::SimHost> host;
  std::unique_ptr<SocketcandBridge> bridge;
  std::unique_ptr<ChildProcess> child;
};

}  // namespace

TEST_F(LoaderConsole, ScanQueriesAndTheirTimeouts) {
  auto probe = add(99);
  ASSERT_TRUE(await_connection(99));
  host->remove(*probe);
  ASSERT_TRUE(say("ravuzo scan", "No devices detected"));
  auto device = add(17);
  add(42);
  ASSERT_TRUE(say("ravuzo scan", "Detected 2 devices"));
  ASSERT_TRUE(say("ravuzo bootinfo 17", "Bootinfo response from 17: 01 02"));
  ASSERT_TRUE(say("ravuzo oeminfo 42", "OEM info response from 42: 51 75 65 6e 6c 61 72"));
  ASSERT_TRUE(say("ravuzo appinfo 17", "Appinfo response from 17: "));
  ASSERT_TRUE(say("ravuzo erase 17", "Erase response from 17: "));
  ASSERT_TRUE(say("ravuzo jump 17", "Timeout waiting for response"));  // a NAK: nothing in flash
  device->set_fault("silent");
  child->write("ravuzo bootinfo 254\n");
  ASSERT_TRUE(say("ravuzo bootinfo 17", "Timeout waiting for response"));
  const auto run = quit();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(contains_line(run, "Found address 17 0x11. Bootloader protocol version 1.2")) << run.out;
  EXPECT_TRUE(contains_line(run, "Found address 42 0x2A. Bootloader protocol version 1.2")) << run.out;
  EXPECT_NE(run.out.find("value must not be greater than 253"), std::string::npos) << run.out;
  EXPECT_EQ(device->requests(), 6u) << "254 was never asked";
}

TEST_F(LoaderConsole, ProgramsAnIntelHexImageAndChecksTheVersion) {
  auto device = add(17);
  ravuzo::test::ImagePlan plan;
  plan.body = ravuzo::test::body_pattern(3000);
  const auto bytes = ravuzo::test::build_image(plan).bytes;
  const std::string path = harness.home() + "/fw update.hex";
  std::ofstream(path) << ravuzo::test::to_hex_text(bytes, 0x00020000);

  ASSERT_TRUE(say("ravuzo program 17 /no/such/file.hex", "Could not load /no/such/file.hex. No such file or directory."));
  ASSERT_TRUE(await_connection(17));
  ASSERT_TRUE(say("ravuzo program --erase 17 \"" + path + "\"", "Updated to version 1.4.2+17"));
  // The application runs now: loader frames go unanswered.
  ASSERT_TRUE(say("ravuzo jump 17", "Timeout waiting for response"));
  const auto run = quit();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(device->flash(), ravuzo::Image(path).content());
  for (const auto& line : {"Loaded image fw update.hex 3000 bytes, version 1.4.2+17", "17 Erasing flash...",
                           "17 Completing update...", "17 Update complete. Verifying version"})
    EXPECT_TRUE(contains_line(run, line)) << line << "\n" << run.out;
  EXPECT_NE(run.out.find("17 Programmed in "), std::string::npos) << run.out;
}
