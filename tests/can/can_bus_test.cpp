// The CAN bus service and its commands in-process: a real engine (not run) with the CAN plug-in,
// real virtual buses and socketcand connections on loopback, real trace files read back by
// python-can.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "can/errors.h"
#include "canio/canio.h"
#include "canio/socketcand_server.h"
#include "canio/trace/errors.h"
#include "can/can_test_engine.h"

using namespace corvel;
using namespace corvel::can;
using namespace corvel::can::testing;

namespace {

// Returns the attribute names of the entries of the `choices/can-interface` sheet, in order. It
// returns an empty list when no such sheet is registered, so the comparison fails instead of
// dereferencing null.
std::vector<std::string> sheet_attrs(Engine& e) {
  std::vector<std::string> out;
  auto sheet = e.lookup_as<ChoiceSheet>("choices/can-interface");
  if (sheet)
    for (const auto& d : sheet->entries()) out.push_back(d->attr);
  return out;
}

// Lines python-can reads from a trace file (one JSON object per frame).
std::vector<std::string> read_back(const std::string& path) {
  // Runs the python-can reader script on the trace file. A non-zero exit fails the test and shows
  // the script's stderr.
  auto r = corvel::testing::run_process(
      {"/usr/bin/python3", CORVEL_SOURCE_DIR "/tests/canio/trace/read_trace.py", path}, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits stdout on newlines and drops empty pieces. A last line without a newline is still taken
  // because `end` falls back to the size: "a\n\nb" gives {"a", "b"}.
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    if (end > start) lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// The bus is created by selecting can0. With nothing stored it gets bitrate 250000 and
// `connect_at_startup` false, and the sheet holds four entries: interface, channel, bitrate and
// the startup flag. The last bitrate choice is 1000000, shown as "1 Mbps".
TEST(CanBus, SettingsDefaultsAndTheChoiceSheet) {
  CanTestEngine t("");
  t.line("can0");
  auto bus = t.bus("can/0");
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->attr<int64_t>("bitrate"), 250000);
  EXPECT_EQ(bus->attr<bool>("connect_at_startup"), false);
  EXPECT_TRUE(t.engine->has_feature(std::vector<std::string>{"can"}));
  auto enabled = t.engine->lookup_as<BoxedValue>("can-enabled");
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(enabled->value().as_bool());

  EXPECT_EQ(sheet_attrs(*t.engine),
            (std::vector<std::string>{"can_interface", "can_channel", "bitrate", "connect_at_startup"}));
  auto sheet = t.engine->lookup_as<ChoiceSheet>("choices/can-interface");
  const auto& entries = sheet->entries();
  EXPECT_EQ(entries[0]->choices.size(), CanBus::supported_interfaces().size());
  EXPECT_EQ(entries[0]->style, ChoiceStyle::ComboSmall);
  EXPECT_EQ(entries[0]->default_value, Value("pcan"));
  EXPECT_EQ(entries[2]->display.back(), "1 Mbps");
  EXPECT_EQ(entries[2]->choices.back(), Value(1000000));
  EXPECT_EQ(*entries[3]->section, "General");
  for (const auto& d : entries) EXPECT_EQ(d->object, bus.get());

  // A driver that finds nothing offers the single channel "Unnamed".
  bus->set_attr("can_interface", Value("kvaser"));
  // The channel list is produced on demand by `choices_fn`, so it reflects the interface that was
  // just changed to kvaser.
  ASSERT_TRUE(entries[1]->choices_fn);
  auto channels = entries[1]->choices_fn();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].str(), "Unnamed");

  // A second bus merges into the same sheet by identity and takes the entries over.
  t.line("can1");
  // Selecting can1 keeps one sheet of four entries, and every entry now points at can/1 instead of
  // can/0.
  EXPECT_EQ(sheet_attrs(*t.engine).size(), 4u);
  auto second = t.engine->lookup_as<ChoiceSheet>("choices/can-interface");
  for (const auto& d : second->entries()) EXPECT_EQ(d->object, t.bus("can/1").get());
}

TEST(CanBus, UnsupportedStoredDriverIsReplacedAtAttach) {
  CanTestEngine t("pcan");
  t.line("can0");
  auto bus = t.active();
  ASSERT_TRUE(bus);
  // The unsupported stored "pcan" is replaced at attach by "virtual" with channel "vcan0", and the
  // replacement is reported as an error line.
  EXPECT_EQ(bus->attr<std::string>("can_interface"), "virtual");
  EXPECT_EQ(bus->attr<std::string>("can_channel"), "vcan0");
  EXPECT_TRUE(t.console_has("ERROR: CAN driver 'pcan' not supported on this platform. Using 'virtual' instead."));

  t.console.clear();
  t.line("can1");  // stored "virtual": no complaint
  EXPECT_FALSE(t.console_has("not supported"));
}

TEST(CanCommands, SelectAndDeclineWords) {
  CanTestEngine t;
  t.line("can start stop trace start x.asc");
  // The whole line stops at the first plain `can` with no bus: exactly one "No CAN bus" line, no
  // service created and no trace file written, even though the line also asks for `trace start`.
  EXPECT_EQ(std::count_if(t.console.begin(), t.console.end(),
                          [](const std::string& l) { return l.find("No CAN bus") != std::string::npos; }),
            1)
      << "plain can before any bus: said once a line";
  EXPECT_TRUE(t.engine->services("can").empty());
  EXPECT_FALSE(std::filesystem::exists("x.asc"));

  t.line("can12");
  ASSERT_TRUE(t.active());
  EXPECT_EQ(t.active()->path(), "can/12");
  // A numbered selector of any width creates the bus at that path and a console context of the
  // same name.
  EXPECT_TRUE(t.engine->has_context("can/12"));

  t.line("can0 start");
  ASSERT_EQ(t.connects.size(), 1u);
  // The first start connects with the defaults: virtual, vcan0 and 250000.
  EXPECT_EQ(t.connects[0], (Connect{"can/0", "virtual", "vcan0", 250000}));
  t.line("can0");  // already active: stays open
  t.line("can");
  EXPECT_TRUE(t.active()->is_open());
  EXPECT_TRUE(t.disconnects.empty());

  t.console.clear();
  t.line("cancel");
  // Words that only begin with "can", such as `cancel` and `can1x`, are not taken as a selector
  // and are refused as unknown commands.
  EXPECT_TRUE(t.console_has("cancel is not a registered command in this context: Base"));
  t.line("can1x");
  EXPECT_TRUE(t.console_has("can1x is not a registered command in this context: Base"));

  t.line("can -b 500000");
  EXPECT_EQ(t.active()->attr<int64_t>("bitrate"), 500000);
  t.line("can -b 123");
  // A bitrate outside the listed choices is refused with the full list, and the earlier value
  // 500000 stays in place.
  EXPECT_TRUE(t.console_has("Syntax error can: bitrate must be one of 100000, 125000, 250000, 500000, 1000000"));
  EXPECT_EQ(t.active()->attr<int64_t>("bitrate"), 500000);

  // Switching the active bus closes the one left.
  t.line("can12");
  ASSERT_EQ(t.disconnects.size(), 1u);
  EXPECT_EQ(t.disconnects[0], (Disconnect{"can/0", "virtual", "vcan0"}));
  EXPECT_FALSE(t.bus("can/0")->is_open());
}

// `connects` and `disconnects` record one event for each real open or close, so repeated start or
// stop adds nothing. Settings changed while the bus is open only take effect at the next start,
// while the close still reports the channel that was open (vcan0, not "other").
TEST(CanBus, OpenAndCloseAreIdempotentAndSettingsApplyAtNextStart) {
  CanTestEngine t;
  t.line("can0 start");
  EXPECT_NE(t.engine->scheduler().find(std::string("canstatus")), nullptr) << "open: job scheduled";
  t.line("can start");
  EXPECT_EQ(t.connects.size(), 1u) << "open on an open bus emits nothing";
  t.line("set -p can/0 can_channel other");
  t.line("set -p can/0 bitrate 500000");
  t.line("can stop");
  t.line("can stop");
  ASSERT_EQ(t.disconnects.size(), 1u) << "close on a closed bus emits nothing";
  EXPECT_EQ(t.engine->scheduler().find(std::string("canstatus")), nullptr) << "closed: job not scheduled";
  EXPECT_EQ(t.disconnects[0], (Disconnect{"can/0", "virtual", "vcan0"})) << "names of the open connection";
  t.line("can start");
  ASSERT_EQ(t.connects.size(), 2u);
  EXPECT_EQ(t.connects[1], (Connect{"can/0", "virtual", "other", 500000}));
}

TEST(CanBus, FailedOpenReportsAndRetriesUpToTries) {
  // The daemon turns the first two connections away and accepts the third.
  corvel::canio::testing::SocketcandServer server([](int connection, corvel::canio::testing::Peer& peer) {
    // Connections 0 and 1 are closed at once, and connection 2 completes the handshake and then
    // reads one record with a 2000 ms limit.
    if (connection < 2) return peer.close();
    peer.handshake();
    peer.read_record(2000);
  });
  CanTestEngine t;
  t.line("can0");
  t.line("set -p can/0 can_interface socketcand");
  t.line("set -p can/0 can_channel " + server.channel());
  t.line("can start -t 1");
  EXPECT_TRUE(t.connects.empty());
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_EQ(t.messages[0], "Could not connect to socketcand " + server.channel());
  EXPECT_FALSE(t.active()->is_open());
  // `-t 1` makes a single attempt: one connection to the daemon, one message, bus left closed.
  EXPECT_EQ(server.connections(), 1);

  t.line("can start --tries 3");
  // The count is cumulative: the one earlier connection plus connection 1 (refused) and connection
  // 2 (accepted) gives 3. The message list stays at one, so a start that succeeds after retries
  // adds no message.
  EXPECT_EQ(server.connections(), 3);
  ASSERT_EQ(t.connects.size(), 1u);
  EXPECT_TRUE(t.active()->is_open());
  EXPECT_EQ(t.messages.size(), 1u);

  t.line("can start -t 0");
  EXPECT_TRUE(t.console_has("Syntax error start: tries must be at least 1"));
}

TEST(CanBus, ReceivedFramesAreCountedIntoLoadAndRate) {
  CanTestEngine t;
  t.line("can0");
  t.line("set -p can/0 can_channel load");
  t.line("can start");
  auto bus = t.active();
  ASSERT_TRUE(bus && bus->is_open());
  EXPECT_EQ(bus->busload(), 0.0);

  auto peer = canio::open_bus("virtual", "load", 0);
  for (int i = 0; i < 1000; ++i) peer->send(frame(0x18FEF100 + (i % 4), true, 8));
  ASSERT_TRUE(t.wait_for_frames(1000));
  EXPECT_FALSE(t.frames[0].channel.empty()) << "frames carry a channel";
  EXPECT_EQ(t.frames[999].arbitration_id, 0x18FEF103u);

  // The status job runs once a second on the main-jobs pass.
  t.clock.advance(1.0);
  t.engine->scheduler_main();
  t.deliver();
  ASSERT_EQ(t.statuses.size(), 1u);
  EXPECT_EQ(t.statuses[0].origin, "can/0");
  EXPECT_DOUBLE_EQ(t.statuses[0].load, 64.0);  // 1000 x (80 + 80) bits of 250000
  EXPECT_EQ(t.statuses[0].rate, 1000);
  EXPECT_EQ(t.statuses[0].text, "OK");
  EXPECT_DOUBLE_EQ(bus->busload(), 64.0);
  EXPECT_EQ(bus->msgrate(), 1000);

  for (int i = 0; i < 1000; ++i) peer->send(frame(0x7E0, false, 0));
  ASSERT_TRUE(t.wait_for_frames(2000));
  // The status update is called directly here instead of advancing the clock, and it counts only
  // the frames since the previous update.
  bus->update_can_status();
  t.deliver();
  ASSERT_EQ(t.statuses.size(), 2u);
  // 55000 bits over 1000 frames at 250000 bit/s is 0.22, reported as 22.0.
  EXPECT_DOUBLE_EQ(t.statuses[1].load, 22.0);  // 55000 bits
  EXPECT_EQ(t.statuses[1].rate, 1000);

  bus->update_can_status();
  t.deliver();
  // A third update with no new traffic reports rate 0 because each update resets the counters.
  EXPECT_EQ(t.statuses.back().rate, 0) << "counters start again every second";

  t.line("can stop");
  // Closing the bus also resets the load and the rate to 0.
  EXPECT_EQ(bus->busload(), 0.0);
  EXPECT_EQ(bus->msgrate(), 0);
}

TEST(CanBus, TwoOpenBusesBothReportTheirStatus) {
  CanTestEngine t;
  t.line("can0");
  t.line("can1");
  auto first = t.bus("can/0"), second = t.bus("can/1");
  EXPECT_EQ(first->status_job_name(), "canstatus");
  // Only the first bus uses the plain job name; later buses add their path, so two open buses
  // schedule two distinct jobs and no "Duplicate job" is printed.
  EXPECT_EQ(second->status_job_name(), "canstatus:can/1");
  // can/0 is opened directly while it is not the active bus, and it is closed again at the end of
  // the test.
  ASSERT_TRUE(first->open_can());  // the inactive bus, opened directly
  t.line("can1 start");
  t.console.clear();
  t.clock.advance(1.0);
  t.engine->scheduler_main();
  t.deliver();
  EXPECT_FALSE(t.console_has("Duplicate job"));
  std::set<std::string> origins;
  for (const auto& s : t.statuses) origins.insert(s.origin);
  EXPECT_EQ(origins, (std::set<std::string>{"can/0", "can/1"}));
  first->close_can();
}

TEST(CanBus, SendReachesThePeerAndIsDroppedWhileClosed) {
  CanTestEngine t;
  t.line("can0");
  t.line("set -p can/0 can_channel tx");
  auto bus = t.active();
  auto peer = canio::open_bus("virtual", "tx", 0);
  EXPECT_NO_THROW(bus->send(frame(0x123, false, 2)));
  // Sending on a closed bus does not throw, and nothing reaches the peer within 50 ms.
  EXPECT_FALSE(peer->recv(std::chrono::milliseconds(50)));
  t.line("can start");
  bus->send(frame(0x124, false, 2));
  auto got = peer->recv(std::chrono::seconds(2));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->arbitration_id, 0x124u);
  // 0x800 is one above 0x7FF, the largest 11-bit identifier. The send still must not throw.
  auto invalid = frame(0x800, false, 0);  // out of range for 11 bits: refused by the adapter
  EXPECT_NO_THROW(bus->send(invalid));
}

TEST(CanBus, TraceRecordsAcrossCloseAndRefusesASecondStart) {
  CanTestEngine t;
  corvel::testing::TempDir dir;
  const std::string first = dir.path() + "/first run.asc", second = dir.path() + "/second.asc";
  t.line("can0");
  t.line("set -p can/0 can_channel rec");
  // The quotes keep the space in "first run.asc" inside one argument, and the trace is started
  // before the bus opens.
  t.line("can trace start \"" + first + "\"");  // before the bus opens
  EXPECT_TRUE(t.active()->tracing());
  t.line("can start");
  auto peer = canio::open_bus("virtual", "rec", 0);
  for (uint32_t i = 0; i < 5; ++i) peer->send(frame(0x100 + i, false, 3));
  ASSERT_TRUE(t.wait_for_frames(5));

  t.line("can trace start \"" + second + "\"");
  EXPECT_TRUE(t.console_has("Command start failed: Trace already in progress"));
  // A second trace is refused both by the command and by a direct `start_trace`, which throws
  // `CanBusError`, and neither creates the second file.
  EXPECT_THROW(t.active()->start_trace(second), CanBusError);
  EXPECT_FALSE(std::filesystem::exists(second));

  t.line("can stop");
  EXPECT_TRUE(t.active()->tracing()) << "recording is independent of the connection";
  t.line("can trace stop");
  // Stopping a trace that is already stopped is accepted.
  t.line("can trace stop");
  EXPECT_FALSE(t.active()->tracing());

  auto lines = read_back(first);
  ASSERT_EQ(lines.size(), 5u);
  // 0x100 and 0x104 read back as 256 and 260, the first and the fifth frame sent.
  EXPECT_NE(lines[0].find("\"arbitration_id\": 256"), std::string::npos) << lines[0];
  EXPECT_NE(lines[4].find("\"arbitration_id\": 260"), std::string::npos) << lines[4];
  EXPECT_NE(lines[4].find("\"data\": \"010203\""), std::string::npos) << lines[4];

  t.line("can trace start " + dir.path() + "/run.xyz");
  // An unknown extension is refused before any recording starts.
  EXPECT_TRUE(t.console_has("Unknown trace file extension"));
  EXPECT_FALSE(t.active()->tracing());
}

TEST(CanBus, ShutdownHookFinishesTheTraceAndCloses) {
  CanTestEngine t;
  corvel::testing::TempDir dir;
  const std::string file = dir.path() + "/end.blf";
  t.line("can0");
  t.line("set -p can/0 can_channel end");
  t.line("can start");
  t.line("can trace start " + file);
  auto peer = canio::open_bus("virtual", "end", 0);
  for (uint32_t i = 0; i < 3; ++i) peer->send(frame(0x18FF0000 + i, true, 8));
  ASSERT_TRUE(t.wait_for_frames(3));
  // Calling the shutdown hook directly closes the bus once and finishes the .blf file, so
  // python-can can read all three frames back.
  t.active()->service_shutdown(HookArgs{});
  t.deliver();
  EXPECT_FALSE(t.active()->is_open());
  EXPECT_EQ(t.disconnects.size(), 1u);
  EXPECT_EQ(read_back(file).size(), 3u);
}

TEST(CanBus, DetectListsTheInterfacesChannels) {
  CanTestEngine t;
  t.line("can0");
  t.line("can detect");
  EXPECT_TRUE(t.console_has("virtual vcan0"));
  t.active()->reset_perspective();
  t.active()->set_attr("perspective", Value("layout"));
  // Resetting the perspective when none is set is accepted, and resetting it after it was set
  // removes the attribute.
  t.active()->reset_perspective();
  EXPECT_FALSE(t.active()->has_attr("perspective"));
}

TEST(CanBus, ATraceThatCannotBeWrittenEndsAndFramesStillArrive) {
  CanTestEngine t;
  corvel::testing::TempDir dir;
  const std::string file = dir.path() + "/full.blf";
  // Every write to /dev/full fails with "no space left on device", and the symlink gives that
  // target a .blf name.
  std::filesystem::create_symlink("/dev/full", file);  // every write fails: no space left
  t.line("can0");
  t.line("set -p can/0 can_channel full");
  t.line("can start");
  ASSERT_NO_THROW(t.active()->start_trace(file)) << "a .blf writer first writes when its block fills";
  auto peer = canio::open_bus("virtual", "full", 0);
  constexpr int count = 20000;  // more than one buffered block
  for (int i = 0; i < count; ++i) peer->send(frame(0x18FEF100, true, 8));
  // All frames still arrive even though the trace writer failed, so a failed recording does not
  // stop reception.
  ASSERT_TRUE(t.wait_for_frames(count));
  EXPECT_FALSE(t.active()->tracing()) << "the failed recording ended";
}
