// `can send` and `can monitor` on a virtual bus, with a tool's bus on the same channel as the
// other side: frames both ways, the flood limit on the engine's manual clock, DBC decoding.
#include <gtest/gtest.h>

#include "can/can_monitor.h"
#include "can/frame_text.h"
#include "can_test_engine.h"
#include "canio/interfaces/virtual_bus.h"

namespace corvel::can::testing {
namespace {

// Counts matching console lines after ANSI codes are stripped, where console_has only says whether
// one exists, so a test can check that a frame shows exactly once or not at all.
size_t lines_with(const CanTestEngine& t, const std::string& text) {
  size_t n = 0;
  for (const auto& l : t.console())
    if (corvel::testing::strip_ansi(l).find(text) != std::string::npos) ++n;
  return n;
}

// The tool bus on vcan0 is the other end of the selected bus: tool.recv waits up to the given time
// and comes back empty if nothing arrived.
TEST(CanSend, SendsOnTheSelectedBusAndSaysWhatIsWrong) {
  CanTestEngine t;
  canio::VirtualBus tool("vcan0");
  t.line("can0 send 123#AA");
  EXPECT_TRUE(t.console_has("CAN bus can/0 is not open: start it with \"can start\""));
  t.line("can start");
  // Two send subcommands on one line, sent in turn: an extended data frame with '.' between its
  // bytes, then 7FF#R2, a standard remote frame of length 2.
  t.line("can send 18FEF100#01.02 send 7FF#R2");
  auto first = tool.recv(std::chrono::seconds(5));
  auto second = tool.recv(std::chrono::seconds(5));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->same_frame(parse_cansend("18FEF100#0102")));
  EXPECT_TRUE(second->is_remote_frame);
  EXPECT_EQ(second->dlc, 2);
  EXPECT_FALSE(second->is_extended_id);

  t.line("can send 1234#00");
  EXPECT_TRUE(t.console_has("Syntax error send: Bad CAN frame: the identifier is 3 hex digits"));
  t.line("can send");
  EXPECT_TRUE(t.console_has("Syntax error send: Send one frame"));
  // The refused lines put nothing on the bus, so a receive that does not wait comes back empty.
  EXPECT_FALSE(tool.recv(std::chrono::milliseconds(0)));
}

TEST(CanMonitor, ShowsReceivedAndSentFramesUntilOff) {
  CanTestEngine t;
  canio::VirtualBus tool("vcan0");
  t.line("can0 start");
  t.line("can monitor on");
  EXPECT_TRUE(t.console_has("Monitor on for can/0"));
  tool.send(parse_cansend("18FEF1AB#0102"));
  // Frames from the tool arrive asynchronously; the wait delivers queued signals until can_rx has
  // recorded one, and only then is its monitor line expected.
  ASSERT_TRUE(t.wait_for_frames(1));
  // A monitor line has the channel, the frame in cansend form, and R for received or T for sent,
  // as candump_line writes it.
  EXPECT_EQ(lines_with(t, " vcan0 18FEF1AB#0102 R"), 1u);
  t.line("can send 321#CAFE");
  EXPECT_EQ(lines_with(t, " vcan0 321#CAFE T"), 1u);

  // Without a state the command reports the monitor's state and leaves it on.
  t.line("can monitor");
  EXPECT_TRUE(t.console_has("Monitor on for can/0"));
  t.line("can monitor off");
  tool.send(parse_cansend("18FEF1AB#0304"));
  ASSERT_TRUE(t.wait_for_frames(2));
  t.line("can send 321#BEEF");
  // Once the monitor is off, neither the received #0304 nor the sent #BEEF may appear in any form.
  EXPECT_EQ(lines_with(t, "#0304"), 0u);
  EXPECT_EQ(lines_with(t, "#BEEF"), 0u);
  t.line("can monitor maybe");
  EXPECT_TRUE(t.console_has("Syntax error monitor: state must be one of on, off"));
}

// Stopping and starting can/0 gives it a new adapter handle, and the monitor keeps showing can/0's
// frames; after can/1 is selected and started, can/1's frames stay out.
TEST(CanMonitor, FollowsItsBusThroughAReconnect) {
  CanTestEngine t;
  t.line("can0 start");
  t.line("can monitor on");
  t.line("can stop");
  t.line("can start");
  t.line("can send 321#0A");
  EXPECT_EQ(lines_with(t, " vcan0 321#0A T"), 1u) << "the new adapter handle's frames show";
  t.line("can1");
  t.line("can start");
  t.line("can send 321#0B");
  EXPECT_EQ(lines_with(t, "321#0B"), 0u) << "another bus's frames do not";
}

TEST(CanMonitor, AFloodShowsTheLimitAndOneSummaryASecond) {
  CanTestEngine t;
  canio::VirtualBus tool("vcan0");
  t.line("can0 start");
  t.line("can monitor on");
  // The summary text below names a limit of 50, so flood is 120: 50 lines are shown and 70 frames
  // are only counted.
  const int flood = CanMonitor::lines_per_second + 70;
  for (int i = 0; i < flood; ++i) tool.send(parse_cansend("18FF0000#00"));
  // Every frame still reaches the can_rx recording; only the monitor's lines are limited.
  ASSERT_TRUE(t.wait_for_frames(flood));
  EXPECT_EQ(lines_with(t, "18FF0000#00 R"), size_t(CanMonitor::lines_per_second));
  EXPECT_EQ(lines_with(t, "frames not shown"), 0u) << "the second is not over yet";

  // The flood has stopped: the one-second job writes the summary once the second is over.
  t.clock.advance(1.0);
  // The manual clock runs no jobs by itself: scheduler_default runs those now due, among them the
  // one-second job that writes the summary.
  t.engine->scheduler_default();
  EXPECT_TRUE(t.console_has("70 frames not shown (the monitor shows at most 50 a second)"));
  // A second with no dropped frames writes no further summary.
  t.clock.advance(1.0);
  t.engine->scheduler_default();
  EXPECT_EQ(lines_with(t, "frames not shown"), 1u);
  // A new second shows frames again.
  tool.send(parse_cansend("18FF0000#01"));
  // frames keeps counting from the flood, so the new frame is number flood + 1.
  ASSERT_TRUE(t.wait_for_frames(flood + 1));
  EXPECT_EQ(lines_with(t, "18FF0000#01 R"), 1u);
}

TEST(CanMonitor, DecodesTheMessagesOfADbcWhateverTheSourceAddress) {
  CanTestEngine t;
  canio::VirtualBus tool("vcan0");
  t.line("can0 start");
  // A DBC that cannot be opened is reported, and the monitor is not switched on.
  t.line("can monitor on --dbc /no/such/file.dbc");
  EXPECT_TRUE(t.console_has("/no/such/file.dbc: cannot open"));
  EXPECT_FALSE(t.console_has("Monitor on"));

  const std::string dbc = std::string(CORVEL_SOURCE_DIR) + "/data/hbridge/58207.dbc";
  t.line("can monitor on --dbc \"" + dbc + "\"");
  EXPECT_TRUE(t.console_has("messages to decode"));
  // QNSTAT from address 0x80 instead of the module's usual 0xD0; then a frame too short for it.
  tool.send(parse_cansend("18FF1080#0100002710274700"));
  tool.send(parse_cansend("18FF1080#01"));
  tool.send(parse_cansend("18FEF100#01"));
  ASSERT_TRUE(t.wait_for_frames(3));
  // The decoded text follows the frame after two spaces; the frame is decoded as QNSTAT although
  // its last identifier byte is 0x80.
  EXPECT_EQ(lines_with(t, "18FF1080#0100002710274700 R  QNSTAT: StatLed=1"), 1u);
  EXPECT_EQ(lines_with(t, "CtrlSA=39"), 1u);
  // A frame shorter than its message is named with both lengths instead of being decoded.
  EXPECT_EQ(lines_with(t, "18FF1080#01 R  QNSTAT: 1 bytes, 8 expected"), 1u);
  EXPECT_EQ(lines_with(t, "18FEF100#01 R"), 1u);
  EXPECT_EQ(lines_with(t, "18FEF100#01 R  "), 0u) << "unknown messages show the frame alone";
}

}  // namespace
}  // namespace corvel::can::testing
