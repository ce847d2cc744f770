// End-to-end tests of the CAN commands, driving the real binary in console mode. Traffic comes from
// a socketcand daemon played by the test on loopback; trace files are read back by python-can.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "canio/socketcand_server.h"
#include "e2e/corvel_harness.h"

using namespace corvel::testing;
using corvel::canio::testing::Peer;
using corvel::canio::testing::SocketcandServer;

namespace {

// Reads the whole saved profile file into one string for substring checks.
std::string profile_text(const CorvelHarness& h) {
  std::ifstream in(h.profile_path());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Same reader as in the in-process tests: runs the python-can script and keeps each non-empty
// stdout line.
std::vector<std::string> read_back(const std::string& path) {
  auto r = run_process({"/usr/bin/python3", CORVEL_SOURCE_DIR "/tests/canio/trace/read_trace.py", path}, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(CanConsole, StartStopSelectAndDeclineOnTheVirtualInterface) {
  CorvelHarness h;
  // The first `can start` comes before any bus exists. `service can` lists the buses, with a star
  // marking the active one, can/12. `cancel` must not be taken as `can`.
  auto r = h.run(
      "can start\n"
      "can0\n"
      "can start\n"
      "can stop\n"
      "can12\n"
      "service can\n"
      "cancel\n"
      "can detect\n"
      "quit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains_line(r, "No CAN bus")) << r.out;
  EXPECT_TRUE(contains_line(r, "ERROR: CAN driver 'pcan' not supported on this platform. Using 'virtual' instead."))
      << r.out;
  EXPECT_TRUE(contains_line(r, "can,0: can/0 of <CanBus can/0 (None)>")) << r.out;
  EXPECT_TRUE(contains_line(r, "*can,1: can/12 of <CanBus can/12 (None)>")) << r.out;
  EXPECT_TRUE(contains_line(r, "cancel is not a registered command in this context: Base")) << r.out;
  EXPECT_TRUE(contains_line(r, "virtual vcan0")) << r.out;
  // Nothing in this script makes a connection fail, so stderr must not report one.
  EXPECT_EQ(r.err.find("Could not connect"), std::string::npos) << r.err;
  const auto profile = profile_text(h);
  // Selecting can0 and starting it saves its bitrate, channel and interface under a [can/0]
  // section, and selecting can12 at least creates its section.
  EXPECT_NE(profile.find("[can/0]\nbitrate = 250000\ncan_channel = vcan0\ncan_interface = virtual\n"),
            std::string::npos)
      << profile;
  EXPECT_NE(profile.find("[can/12]"), std::string::npos) << profile;
}

TEST(CanConsole, FailedConnectionIsLogged) {
  CorvelHarness h;
  auto r = h.run("can0\nset -p can/0 can_interface kvaser\ncan start -t 1\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The failure goes to stderr and names the connection as interface.channel, here kvaser.vcan0.
  EXPECT_NE(r.err.find("Could not connect to kvaser.vcan0: "), std::string::npos) << r.err;
}

TEST(CanConsole, DaemonTrafficIsTracedAndASecondTraceIsRefused) {
  constexpr int frames = 20;
  // The traffic comes once the console has said that the trace runs.
  std::promise<void> trace_running;
  // The shared future is a gate: the daemon sends nothing until the test has seen the console
  // confirm the trace, so all 20 frames are recorded. The gate gives up after 20 seconds.
  std::shared_future<void> go = trace_running.get_future().share();
  SocketcandServer server([go](int, Peer& peer) {
    if (!peer.handshake()) return;
    if (go.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return;
    std::string burst;
    for (int i = 0; i < frames; ++i) {
      char record[80];
      // Each record carries the identifier in eight hex digits, a timestamp that grows by one
      // microsecond each frame, and the same 8 data bytes.
      std::snprintf(record, sizeof record, "< frame %08X 1700000000.%06d 0102030405060708 >", 0x18FEF100 + i,
                    100000 + i);
      burst += record;
    }
    peer.send(burst);
    // Keeps reading records until an empty one comes back, with a 10 s limit each time, so the
    // connection stays open while the program runs.
    while (!peer.read_record(10000).empty()) {
    }
  });
  CorvelHarness h;
  const std::string dir = h.home() + "/trace dir";
  std::filesystem::create_directories(dir);
  const std::string first = dir + "/x.asc", second = dir + "/second.asc";
  auto corvel = h.start();
  corvel->write("can0\n"
                "set -p can/0 can_interface socketcand\n"
                "set -p can/0 can_channel " + server.channel() + "\n"
                "can start\n"
                "can trace start \"" + first + "\"\n"
                "can trace start \"" + second + "\"\n"
                "echo trace-running\n");
  // `echo trace-running` comes after both trace commands, so seeing it means the first trace is
  // running and the second was already refused.
  ASSERT_TRUE(corvel->wait_for_output("trace-running\n", std::chrono::seconds(20)));
  trace_running.set_value();
  // The 1.5 s wait gives the burst time to arrive before the trace stops.
  corvel->write("wait 1.5\n"
                "can trace stop\n"
                "can stop\n"
                "quit\n");
  auto r = CorvelHarness::result_of(corvel->finish());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One connection shows that `can start` succeeded at the first attempt.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(contains_line(r, "Command start failed: Trace already in progress")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(second));
  auto lines = read_back(first);
  ASSERT_EQ(lines.size(), static_cast<size_t>(frames));
  EXPECT_NE(lines[0].find("\"arbitration_id\": 419361024"), std::string::npos) << lines[0];  // 0x18FEF100
  EXPECT_NE(lines[0].find("\"is_extended_id\": true"), std::string::npos) << lines[0];
  // The last of the 20 frames keeps its 8 data bytes intact.
  EXPECT_NE(lines[19].find("\"data\": \"0102030405060708\""), std::string::npos) << lines[19];
}
