// Corvel in console mode against corvel-sim, connected the way the bench tests connect: interface
// socketcand, channel "vcan0@127.0.0.1:<port>". What Corvel records from the daemon's bus is read
// back by python-can.
#include <gtest/gtest.h>

#include <future>

#include "canio/interfaces.h"
#include "e2e/corvel_harness.h"
#include "support/corvel_sim.h"

using namespace corvel::testing;

TEST(CorvelSimE2E, CorvelRecordsTheDaemonsBusToATracePythonCanReadsBack) {
  CorvelSim sim({"--node", "100"});
  auto peer = corvel::canio::open_bus("socketcand", sim.channel(), 250000);
  CorvelHarness h;
  const std::string trace = h.home() + "/bench.log";
  auto corvel = std::async(std::launch::async, [&] {
    return h.run(
        "can0\n"
        "set -p can/0 can_interface socketcand\n"
        "set -p can/0 can_channel " +
        sim.channel() +
        "\n"
        "can trace start " +
        trace +
        "\n"
        "can start\n"
        "wait 3\n"
        "can trace stop\n"
        "quit\n");
  });
  ASSERT_TRUE(sim.wait_for_log("in raw mode on vcan0", 2)) << sim.log();  // the peer, then Corvel

  // A request to all for the address claim, which the node at 100 answers.
  corvel::canio::Message request;
  request.arbitration_id = 0x18EAFFF9;
  request.set_payload(std::vector<uint8_t>{0x00, 0xEE, 0x00});
  peer->send(request);
  const auto run = corvel.get();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  const auto read = run_process({"/usr/bin/python3", "-c",
                                 "import can, sys\n"
                                 "for m in can.LogReader(sys.argv[1]): "
                                 "print(hex(m.arbitration_id), m.data.hex(), m.is_extended_id)",
                                 trace},
                                "");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("0x18eafff9 00ee00 True\n"), std::string::npos) << read.out << sim.log();
  EXPECT_NE(read.out.find("0x18eeff64 6400017d00000000 True\n"), std::string::npos) << read.out;
}
