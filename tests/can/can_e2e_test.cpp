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

std::string profile_text(const CorvelHarness& h) {
  std::ifstream in(h.profile_path());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
  EXPECT_EQ(r.err.find("Could not connect"), std::string::npos) << r.err;
  const auto profile = profile_text(h);
  EXPECT_NE(profile.find("[can/0]\nbitrate = 250000\ncan_channel = vcan0\ncan_interface = virtual\n"),
            std::string::npos)
      << profile;
  EXPECT_NE(profile.find("[can/12]"), std::string::npos) << profile;
}

TEST(CanConsole, FailedConnectionIsLogged) {
  CorvelHarness h;
  auto r = h.run("can0\nset -p can/0 can_interface kvaser\ncan start -t 1\nquit\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Could not connect to kvaser.vcan0: "), std::string::npos) << r.err;
}

TEST(CanConsole, DaemonTrafficIsTracedAndASecondTraceIsRefused) {
  constexpr int frames = 20;
  // The traffic comes once the console has said that the trace runs.
  std::promise<void> trace_running;
  std::shared_future<void> go = trace_running.get_future().share();
  SocketcandServer server([go](int, Peer& peer) {
    if (!peer.handshake()) return;
    if (go.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return;
    std::string burst;
    for (int i = 0; i < frames; ++i) {
      char record[80];
      std::snprintf(record, sizeof record, "< frame %08X 1700000000.%06d 0102030405060708 >", 0x18FEF100 + i,
                    100000 + i);
      burst += record;
    }
    peer.send(burst);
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
  ASSERT_TRUE(corvel->wait_for_output("trace-running\n", std::chrono::seconds(20)));
  trace_running.set_value();
  corvel->write("wait 1.5\n"
                "can trace stop\n"
                "can stop\n"
                "quit\n");
  auto r = CorvelHarness::result_of(corvel->finish());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(contains_line(r, "Command start failed: Trace already in progress")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(second));
  auto lines = read_back(first);
  ASSERT_EQ(lines.size(), static_cast<size_t>(frames));
  EXPECT_NE(lines[0].find("\"arbitration_id\": 419361024"), std::string::npos) << lines[0];  // 0x18FEF100
  EXPECT_NE(lines[0].find("\"is_extended_id\": true"), std::string::npos) << lines[0];
  EXPECT_NE(lines[19].find("\"data\": \"0102030405060708\""), std::string::npos) << lines[19];
}

TEST(CanConsole, ASilentDaemonDoesNotHoldTheConsoleAndStopCancels) {
  SocketcandServer server([](int, Peer& peer) { peer.read_record(30000); });  // never greets
  CorvelHarness h;
  auto corvel = h.start();
  corvel->write("can0\n"
                "set -p can/0 can_interface socketcand\n"
                "set -p can/0 can_channel " + server.channel() + "\n"
                "can start\n"
                "echo after-start\n");
  // The handshake alone would take 5 s a try; the console answers at once.
  ASSERT_TRUE(corvel->wait_for_output("after-start\n", std::chrono::seconds(4)));
  ASSERT_TRUE(corvel->wait_for_output("Connecting to socketcand " + server.channel() + " (try 1 of 3)",
                                      std::chrono::seconds(10)));
  corvel->write("can stop\necho stopped\nquit\n");
  ASSERT_TRUE(corvel->wait_for_output("stopped\n", std::chrono::seconds(4)));
  auto r = CorvelHarness::result_of(corvel->finish());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("(try 2 of 3)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Could not connect"), std::string::npos) << "cancelled, not failed: " << r.err;
  EXPECT_EQ(server.connections(), 1);
}

TEST(CanConsole, ADaemonThatGoesAwayIsReconnectedWhenRetriesWereAskedFor) {
  std::promise<void> second_handshake;
  SocketcandServer server([&](int connection, Peer& peer) {
    if (!peer.handshake()) return;
    if (connection == 0) return peer.close();
    second_handshake.set_value();
    peer.read_record(30000);
  });
  CorvelHarness h;
  auto corvel = h.start();
  corvel->write("can0\n"
                "set -p can/0 can_interface socketcand\n"
                "set -p can/0 can_channel " + server.channel() + "\n"
                "can start\n");
  ASSERT_EQ(second_handshake.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  corvel->write("can stop\nquit\n");
  auto r = CorvelHarness::result_of(corvel->finish());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("WARNING:corv.engine:CAN connection socketcand " + server.channel() +
                       " lost: Connection closed by peer"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(server.connections(), 2);
}

TEST(CanConsole, APeersTextCannotDriveTheTerminal) {
  SocketcandServer server([](int, Peer& peer) {
    peer.send("< hi\x1b]0;pwned\x07\x1b[2J\x9b" "31m >");
    peer.read_record(2000);
  });
  CorvelHarness h;
  auto corvel = h.start({"-A"});
  corvel->write("can0\n"
                "set -p can/0 can_interface socketcand\n"
                "set -p can/0 can_channel " + server.channel() + "\n"
                "can start -t 1\n");
  ASSERT_TRUE(corvel->wait_for_output("Could not connect to socketcand", std::chrono::seconds(20)));
  corvel->write("quit\n");
  auto raw = corvel->finish();
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  const std::string shown = "Unexpected socketcand greeting: < hi\\x1b]0;pwned\\x07\\x1b[2J\\x9b31m >";
  EXPECT_NE(raw.out.find(shown), std::string::npos) << raw.out;
  EXPECT_NE(raw.err.find(shown), std::string::npos) << raw.err;
  for (const std::string* text : {&raw.out, &raw.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x9b'), std::string::npos) << *text;
  }
}
