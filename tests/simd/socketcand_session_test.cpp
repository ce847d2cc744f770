// The daemon's per-client protocol session, without sockets: the handshake, what is refused and
// how, and when frames flow.
#include "simd/socketcand_session.h"

#include <gtest/gtest.h>

namespace corvel::simd {
namespace {

using Mode = SocketcandSession::Mode;

// A copy of one feed call's Events, so each call's effects are checked on their own and not mixed
// with earlier calls.
struct Fed {
  std::vector<std::string> replies;
  std::vector<canio::Message> frames;
  bool opened = false;
  bool raw_started = false;
  std::size_t refused = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  // A fresh Events per call means the replies, frames and refused count cover only these bytes.
  Fed feed(std::string_view bytes) {
    SocketcandSession::Events events;
    session.feed(bytes, events);
    return {events.replies, events.frames, events.opened, events.raw_started, events.refused};
  }

  // The session is given a predicate telling which buses exist. Only vcan0 and vcan1 pass here,
  // which is why "can9" is refused below.
  SocketcandSession session{[](std::string_view bus) { return bus == "vcan0" || bus == "vcan1"; }};
};

TEST_F(SessionTest, HandshakeOpensTheBusAndRawModeStartsTheFrames) {
  // open moves the session from NO_BUS to BCM and reports opened.
  auto open = feed("< open vcan0 >");
  EXPECT_EQ(open.replies, std::vector<std::string>{"< ok >"});
  EXPECT_TRUE(open.opened);
  EXPECT_EQ(session.bus(), "vcan0");
  EXPECT_EQ(session.mode(), Mode::BCM);

  auto raw = feed("< rawmode >");
  EXPECT_EQ(raw.replies, std::vector<std::string>{"< ok >"});
  EXPECT_TRUE(raw.raw_started);
  EXPECT_EQ(session.mode(), Mode::RAW);

  // rawmode while already RAW does not report raw_started a second time.
  auto again = feed("< rawmode >");
  EXPECT_FALSE(again.raw_started);
  EXPECT_EQ(feed("< bcmmode >").replies, std::vector<std::string>{"< ok >"});
  EXPECT_EQ(session.mode(), Mode::BCM);
  EXPECT_EQ(feed("< echo >").replies, std::vector<std::string>{"< echo >"});
}

TEST_F(SessionTest, SendRecordsBecomeFramesInEitherModeWhateverTheReadBoundaries) {
  // The stream has a newline between records and records back to back. The first two sends arrive
  // in BCM mode and the last after rawmode, and all three must become frames.
  const std::string stream = "< send 123 2 AA BB >\n< send 18FEF100 0 >< rawmode >< send 7ff 1 1 >";
  // Chunk sizes 1, 5 and the whole stream split records across feed calls at different points. The
  // parser must carry partial records over between calls.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, stream.size()}) {
    SCOPED_TRACE(chunk);
    SocketcandSession fresh([](std::string_view) { return true; });
    SocketcandSession::Events events;
    fresh.feed("< open vcan1 >", events);
    // Drops the open's reply so only the stream's effects are counted.
    events.clear();
    for (std::size_t i = 0; i < stream.size(); i += chunk)
      fresh.feed(std::string_view(stream).substr(i, chunk), events);
    ASSERT_EQ(events.frames.size(), 3u);
    // "123" gives standard id 0x123 with dlc 2 from bytes AA BB, while "18FEF100" becomes an
    // extended id.
    EXPECT_EQ(events.frames[0].arbitration_id, 0x123u);
    EXPECT_FALSE(events.frames[0].is_extended_id);
    EXPECT_EQ(events.frames[0].dlc, 2);
    EXPECT_EQ(events.frames[0].data[1], 0xBB);
    EXPECT_TRUE(events.frames[1].is_extended_id);
    EXPECT_EQ(events.frames[2].arbitration_id, 0x7FFu);
    EXPECT_EQ(events.refused, 0u);
    EXPECT_TRUE(events.raw_started);
  }
}

TEST_F(SessionTest, BadRequestsAreRefusedWithTheProtocolsErrorAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    const char* input;
    const char* reply;
    Mode mode;
  };
  // Each row starts from where the rows before it left the session.
  const Case cases[] = {
      {"send before open", "< send 123 0 >", "< error open a bus first >", Mode::NO_BUS},
      {"rawmode before open", "< rawmode >", "< error open a bus first >", Mode::NO_BUS},
      {"unknown bus", "< open can9 >", "< error no bus can9 here >", Mode::NO_BUS},
      {"bad bus name", "< open a;b >", "< error invalid bus name 'a;b' >", Mode::NO_BUS},
      {"open without bus", "< open >", "< error open needs a bus name >", Mode::NO_BUS},
      {"unknown command", "< subscribe 0 0 123 >", "< error unknown command 'subscribe' >",
       Mode::NO_BUS},
      {"control bytes quoted safely", "< \x01\x7f >", "< error unknown command '?\?' >",
       Mode::NO_BUS},
      {"empty record", "<   >", "< error empty record >", Mode::NO_BUS},
      {"garbage outside records", "hello", "< error skipped 5 bytes outside records >",
       Mode::NO_BUS},
      {"open", "< open vcan0 >", "< ok >", Mode::BCM},
      {"second open", "< open vcan1 >", "< error bus vcan0 is open already >", Mode::BCM},
      {"malformed send", "< send 123 2 AA >", "< error fewer data bytes than the DLC says >",
       Mode::BCM},
      {"rawmode with arguments", "< rawmode now >", "< error rawmode takes no arguments >",
       Mode::BCM},
      {"unterminated record then a good one", "< send 1 0 < rawmode >",
       "< error skipped 11 bytes outside records >", Mode::RAW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fed = feed(c.input);
    ASSERT_FALSE(fed.replies.empty());
    EXPECT_EQ(fed.replies.back(), c.reply);
    // Exactly one refusal is counted for each error reply and none for "< ok >".
    EXPECT_EQ(fed.refused, std::string_view(c.reply).starts_with("< error") ? 1u : 0u);
    EXPECT_TRUE(fed.frames.empty());
    EXPECT_EQ(session.mode(), c.mode);
  }
  // After all the refusals, the session still turns a send into a frame.
  EXPECT_EQ(feed("< send 100 1 01 >").frames.size(), 1u);
}

TEST_F(SessionTest, OverlongRecordsAreDroppedWithoutGrowingAndTheStreamRecovers) {
  feed("< open vcan0 >");
  // A record ten times max_record long with no closing '>' is refused once and not buffered.
  auto fed = feed("< send " + std::string(10 * canio::socketcand::RecordParser::max_record, '1'));
  EXPECT_EQ(fed.refused, 1u);
  // "1 >" ends the dropped record and yields no frame; the send after it yields exactly one.
  fed = feed("1 >< send 100 0 >");
  EXPECT_EQ(fed.frames.size(), 1u);
}

}  // namespace
}  // namespace corvel::simd
