// The J1939 service in the real binary (`corvel -c -Z`) against corvel-sim on loopback: requests,
// the tool's address claim, memory access on the simulated H-bridge module, and the secret key
// settings. The conversation goes line by line: each step waits for the output it expects (a
// handshake), never for a time. A second socketcand client of the daemon records what goes over
// the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "canio/interfaces.h"
#include "e2e/corvel_harness.h"
#include "support/corvel_sim.h"

using namespace corvel::testing;
using namespace std::chrono_literals;

namespace {

// Every frame on the daemon's bus, as a socketcand client of its own sees it.
class BusRecorder {
public:
  explicit BusRecorder(const CorvelSim& sim)
      : m_bus(corvel::canio::open_bus("socketcand", sim.channel(), 250000)),
        m_thread([this](std::stop_token stop) {
          while (!stop.stop_requested())
            if (auto frame = m_bus->recv(std::chrono::milliseconds(50))) {
              std::lock_guard lock(m_lock);
              m_frames.push_back(*frame);
            }
        }) {}
  // Whether a frame with this identifier (and these leading data bytes) has been on the bus.
  bool saw(uint32_t id, const std::vector<uint8_t>& data = {}) const {
    std::lock_guard lock(m_lock);
    for (const auto& f : m_frames)
      if (f.arbitration_id == id && f.dlc >= data.size() && std::equal(data.begin(), data.end(), f.data.begin()))
        return true;
    return false;
  }
  bool wait_for(uint32_t id, const std::vector<uint8_t>& data = {}) const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (saw(id, data)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

private:
  std::unique_ptr<corvel::canio::Bus> m_bus;
  mutable std::mutex m_lock;  // guards m_frames
  std::vector<corvel::canio::Message> m_frames;
  std::jthread m_thread;  // last: reads once the bus is there
};

std::string connect_lines(const CorvelSim& sim) {
  return "can0\nset -p can/0 can_interface socketcand\nset -p can/0 can_channel " + sim.channel() + "\ncan start\n";
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(J1939E2E, RequestsClaimsAndTimeouts) {
  CorvelSim sim({"--node", "100"});
  BusRecorder bus(sim);
  CorvelHarness h;
  auto corvel = h.start();
  corvel->write("set -p j1939/0 send_address_claim True\n" + connect_lines(sim));
  // The claim of the tool at 39 with the default NAME, least significant byte first.
  ASSERT_TRUE(bus.wait_for(0x18EEFF27, {0xFF, 0xFF, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(sim.wait_for_log("in raw mode on vcan0", 2)) << sim.log();

  corvel->write("j1939 request 100 65242\n");
  // "\x01SIM node-100 1.0.0*" comes by RTS/CTS and prints as text and hexadecimal.
  ASSERT_TRUE(corvel->wait_for_output("SIM node-100 1.0.0* 0153494d206e6f64652d31303020312e302e302a", 10s));
  EXPECT_TRUE(bus.saw(0x18EA6427, {0xDA, 0xFE, 0x00}));
  corvel->write("j1939 request 5 65242\n");
  ASSERT_TRUE(corvel->wait_for_output("Timeout waiting for PGN 65242 from 5", 10s));
  corvel->write("j1939 request 300 65242\n");
  ASSERT_TRUE(corvel->wait_for_output("value must not be greater than 255", 10s));
  auto run = CorvelHarness::result_of(corvel->finish());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Node 100 answered in time: its request printed no timeout.
  EXPECT_EQ(run.out.find("Timeout waiting for PGN 65242 from 100"), std::string::npos) << run.out;
}

TEST(J1939E2E, MemoryAccessOnTheSimulatedModule) {
  CorvelSim sim({"--hbridge", "208"});
  BusRecorder bus(sim);
  CorvelHarness h;
  auto corvel = h.start();
  corvel->write(connect_lines(sim));
  ASSERT_TRUE(sim.wait_for_log("in raw mode on vcan0", 2)) << sim.log();

  // The module's command timeout (space 129, object 2, 16 bits).
  corvel->write("j1939 memaccess write 208 129 2 500\n");
  ASSERT_TRUE(corvel->wait_for_output("Write completed", 10s));
  EXPECT_TRUE(bus.saw(0x1CD7D027, {0x04, 0xF4, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
  corvel->write("j1939 memaccess read 208 129 2\n");
  ASSERT_TRUE(corvel->wait_for_output("500 f401", 10s));
  EXPECT_TRUE(bus.saw(0x18D9D027, {0x01, 0x13, 0x02, 0x00, 0x00, 0x81, 0x07, 0x00}));

  corvel->write("j1939 memaccess write 208 129 2 4294967296\n");
  ASSERT_TRUE(corvel->wait_for_output("Cannot write 4294967296: an integer value must be 0 to 4294967295", 10s));

  corvel->write("j1939 memaccess erase 208 130 0 4\n");
  ASSERT_TRUE(bus.wait_for(0x18D9D027, {0x04, 0x11, 0x00, 0x00, 0x00, 0x82, 0x07, 0x00}));
  corvel->write("j1939 memaccess boot 208\n");
  ASSERT_TRUE(bus.wait_for(0x18D9D027, {0x01, 0x1D, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00}));
  corvel->write("j1939 memaccess boot\n");
  ASSERT_TRUE(corvel->wait_for_output("Syntax error boot: Device address not provided", 10s));
  auto run = CorvelHarness::result_of(corvel->finish());
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(J1939E2E, KeyConstantsStaySecret) {
  CorvelHarness h;
  const std::string folder = h.home() + "/export";
  std::filesystem::create_directories(folder);
  // Lines from standard input are not echoed; -e lines are, so the echo's mask shows there.
  auto run = h.run("set -p j1939/0 key_mix_addend 1234567\nset -p j1939/0\nsetting_export " + folder + "\nquit\n",
                   {"-e", "set -p j1939/0 key_secret 8675309"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(contains_line(run, "set -p j1939/0 key_secret (secret)")) << run.out;
  EXPECT_TRUE(contains_line(run, "\"key_secret\" := (secret)")) << run.out;
  EXPECT_TRUE(contains_line(run, "\"address\" := 39")) << run.out;
  EXPECT_EQ(run.out.find("8675309"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("8675309"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Secret settings left out of the export: j1939/0: key_level_multiplier"), std::string::npos)
      << run.out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(file_text(entry.path()).find("key_"), std::string::npos);
  // The profile keeps them for the next start.
  const std::string profile = file_text(h.profile_path());
  EXPECT_NE(profile.find("key_secret = 8675309"), std::string::npos) << profile;
  EXPECT_NE(profile.find("key_mix_addend = 1234567"), std::string::npos) << profile;
}
