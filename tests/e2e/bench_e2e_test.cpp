// The demo bench in the real binary: started from the command line as `make run` starts it, its
// traffic watched with the module's database, recorded to a trace python-can reads back, and the
// user's own adapter settings left alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/corvel_harness.h"

using namespace corvel::testing;

namespace {

const std::string dbc = std::string(CORVEL_SOURCE_DIR) + "/data/hbridge/58207.dbc";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks for the live values until `text` shows up; false after twenty tries.
bool signals_show(ChildProcess& corvel, const std::string& text) {
  for (int i = 0; i < 20; ++i) {
    corvel.write("device signals\n");
    if (corvel.wait_for_output(text + "\n", std::chrono::milliseconds(500))) return true;
  }
  return false;
}

}  // namespace

TEST(BenchE2E, TheModuleOnTheDemoBenchIsADeviceWithLiveValues) {
  CorvelHarness h;
  auto corvel = h.start({"-e", "bench demo"});
  ASSERT_TRUE(corvel->wait_for_output("started and selected", std::chrono::seconds(10)));
  corvel->write("device add 58207\n");
  EXPECT_TRUE(signals_show(*corvel, "QNSTAT.ActiveFaultCode FC_NONE"));
  EXPECT_TRUE(signals_show(*corvel, "HBSTAT1.Hbridge2OperStatus Coast"));
  // The values follow the simulated module: a supply fault on the bench shows in them.
  corvel->write("bench fault 1 undervoltage\n");
  EXPECT_TRUE(signals_show(*corvel, "QNSTAT.ActiveFaultCode FC_SYS_VSUPPLY"));
  corvel->write("bench fault 1 none\n");
  EXPECT_TRUE(signals_show(*corvel, "QNSTAT.ActiveFaultCode FC_NONE"));
  corvel->write("quit\n");
  const auto run = CorvelHarness::result_of(corvel->finish());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("Syntax error"), std::string::npos) << run.out;
}

TEST(BenchE2E, DemoFromTheCommandLineIsWatchedRecordedAndLeavesCan0Alone) {
  CorvelHarness h;
  const std::string trace = h.home() + "/bench.log";
  auto corvel = h.start({"-e", "bench demo"});
  ASSERT_TRUE(corvel->wait_for_output("CAN bus can/1 (virtual vcan0) started and selected",
                                      std::chrono::seconds(10)));
  corvel->write("can monitor on --dbc \"" + dbc + "\"\n");
  EXPECT_TRUE(corvel->wait_for_output("R  QNSTAT: StatLed=", std::chrono::seconds(10)));
  corvel->write("can send 18EAD027#00EE00\n");
  // The module answers the request for its address claim; the sent frame shows as transmitted.
  EXPECT_TRUE(corvel->wait_for_output("vcan0 18EAD027#00EE00 T", std::chrono::seconds(10)));
  EXPECT_TRUE(corvel->wait_for_output(" 18EEFFD0#", std::chrono::seconds(10)));
  corvel->write("can monitor off\ncan trace start " + trace + "\n");
  corvel->write("bench fault 1 overcurrent\nbench\n");
  EXPECT_TRUE(corvel->wait_for_output("overcurrent", std::chrono::seconds(10)));
  corvel->write("wait 1\ncan trace stop\nquit\n");
  const auto run = CorvelHarness::result_of(corvel->finish());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(contains_line(run, "Monitor off")) << run.out;
  const std::string first_device = "Bench device 1: hbridge at 208 on vcan0";
  EXPECT_EQ(run.out.find(first_device), run.out.rfind(first_device))
      << "the demo's lines are printed once\n"
      << run.out;

  const auto read =
      run_process({"/usr/bin/python3", "-c",
                   "import can, sys\n"
                   "ids = {hex(m.arbitration_id) for m in can.LogReader(sys.argv[1])}\n"
                   "print(sorted(ids))",
                   trace},
                  "");
  ASSERT_EQ(read.exit_code, 0) << read.err;
  for (const char* id : {"0x18ff10d0", "0x18ff12d0", "0x18ff13d0"})
    EXPECT_NE(read.out.find(id), std::string::npos) << id << " in " << read.out;

  const std::string profile = read_file(h.profile_path());
  EXPECT_NE(profile.find("[can/1]\nbitrate = 250000\ncan_channel = vcan0\ncan_interface = virtual"),
            std::string::npos)
      << profile;
  EXPECT_EQ(profile.find("[can/0]"), std::string::npos) << profile;
}
