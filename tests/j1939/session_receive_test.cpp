// Receiving end of the session table: RTS/CTS and BAM reassembly, windows, aborts and timeouts.
#include <gtest/gtest.h>

#include <map>

#include "j1939/errors.h"
#include "session_fixture.h"

namespace corvel::j1939::test {
namespace {

using Receive = SessionFixture;

// An RTS for 20 bytes in 3 packets, with 255 as its window. The CTS goes from 39 to 128, as
// identifier 0x1CEC8027 shows, and the session waits in RX_DATA for ceil(20 / 7) = 3 packets.
TEST_F(Receive, TwentyBytesInOneWindow) {
  const auto message = counting(20, 0x40);
  auto reply = cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255));
  ASSERT_TRUE(reply);
  EXPECT_EQ(data_of(*reply), bytes({0x11, 0xFF, 0x01, 0xFF, 0xFF, 0x00, 0xD7, 0x00}));  // 255 from packet 1
  EXPECT_EQ(reply->to_can_frame().arbitration_id, 0x1CEC8027u);
  const Connection* s = table.find_tp_session(PEER, TOOL);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, ConnectionState::RX_DATA);
  EXPECT_EQ(s->len_packets, 3);

  // Packets 1 and 2 get no reply. Packet 3 is the last, so it brings EOM_ACK: control 0x13, then
  // 20 (0x14) low byte first, then 3 packets.
  EXPECT_FALSE(packet(PEER, TOOL, 1, message));
  EXPECT_FALSE(packet(PEER, TOOL, 2, message));
  EXPECT_TRUE(completed.empty());
  reply = packet(PEER, TOOL, 3, message);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->control(), TP_CMControlByte::EOM_ACK);
  EXPECT_EQ(data_of(*reply), bytes({0x13, 0x14, 0x00, 0x03, 0xFF, 0x00, 0xD7, 0x00}));
  EXPECT_EQ(reply->sa(), TOOL);
  EXPECT_EQ(reply->ps(), PEER);

  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::OK);
  EXPECT_EQ(completed[0].data, message);  // exactly 20 bytes: the 0xFF fill is not kept
  EXPECT_EQ(completed[0].pgn, 0xD700);
  EXPECT_EQ(completed[0].originator, PEER);
  EXPECT_EQ(completed[0].responder, TOOL);
  EXPECT_EQ(completed[0].role, ConnectionRole::RECEIVER);
  // Completion removes the session, so the table is empty.
  EXPECT_EQ(table.size(), 0u);
}

// 200 bytes need ceil(200 / 7) = 29 packets. The RTS limits a window to 8, so the first CTS asks
// for 8 from packet 1.
TEST_F(Receive, TwoHundredBytesInWindowsOfEightThenSixteen) {
  const auto message = counting(200);
  auto reply = cm(TP_CM::rts(PEER, TOOL, 0xEF00, 200, 29, 8));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->num_tx_ok(), 8);
  EXPECT_EQ(reply->next_packet(), 1);
  // packet -> the CTS it must trigger (num, next); every other packet is answered by nothing.
  const std::map<int, std::pair<int, int>> windows = {{8, {16, 9}}, {24, {16, 25}}};
  for (int seq = 1; seq <= 28; ++seq) {
    SCOPED_TRACE(seq);
    reply = packet(PEER, TOOL, seq, message);
    if (auto w = windows.find(seq); w != windows.end()) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->control(), TP_CMControlByte::CTS);
      EXPECT_EQ(reply->num_tx_ok(), w->second.first);
      EXPECT_EQ(reply->next_packet(), w->second.second);
      EXPECT_EQ(reply->packetized_pgn(), 0xEF00u);
    } else {
      EXPECT_FALSE(reply);
    }
  }
  // Packet 29 is the last, so it brings EOM_ACK with the totals 200 and 29 instead of another CTS.
  reply = packet(PEER, TOOL, 29, message);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->control(), TP_CMControlByte::EOM_ACK);
  EXPECT_EQ(reply->total_bytes(), 200);
  EXPECT_EQ(reply->total_packets(), 29);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].data, message);
}

// A BAM from address 0 for 10 bytes in 2 packets. Nothing is ever sent back, the data is addressed
// to 255, and packet 2 completes the session, leaving nothing for a later pass.
TEST_F(Receive, BroadcastCompletesWithoutAFrameFromTheTool) {
  const auto message = counting(10, 1);
  EXPECT_FALSE(cm(TP_CM::bam(0, 65226, 10, 2)));
  EXPECT_FALSE(packet(0, 255, 1, message));
  EXPECT_FALSE(packet(0, 255, 2, message));
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::OK);
  EXPECT_EQ(completed[0].responder, 255);
  EXPECT_EQ(completed[0].pgn, 65226);
  EXPECT_EQ(completed[0].data, message);
  EXPECT_TRUE(pass(now + 1).empty());
}

// pass() moves now, so packet 1 arrives at 100.15 and the 0.2 s wait runs from there, not from the
// RTS at 100.0. Nothing happens at 100.3499, and an abort follows at 100.3501: control 0xFF,
// reason 3, sent to the peer at the lowest priority, closing the session as ABORTED with TIMEOUT.
TEST_F(Receive, StalledConnectionIsAbortedAfterTwoTenthsOfASecond) {
  const auto message = counting(20);
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255));
  EXPECT_TRUE(pass(now + 0.15).empty());
  packet(PEER, TOOL, 1, message);  // each packet restarts the wait; the CTS did not
  const double last = now;
  EXPECT_TRUE(pass(last + 0.1999).empty());
  ASSERT_TRUE(completed.empty());
  const auto out = pass(last + 0.2001);
  ASSERT_EQ(out.size(), 1u);
  const TP_CM abort = TP_CM::from_pdu(out[0]);
  EXPECT_EQ(data_of(abort), bytes({0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xD7, 0x00}));
  EXPECT_EQ(abort.sa(), TOOL);
  EXPECT_EQ(abort.ps(), PEER);
  EXPECT_EQ(abort.priority(), Priority::LOWEST);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::TIMEOUT);
  EXPECT_EQ(completed[0].state, ConnectionState::ABORTED);
  EXPECT_EQ(table.size(), 0u);
}

// A BAM has no one to abort to. At 0.2001 s the pass returns no frame, but the session still
// completes with TIMEOUT.
TEST_F(Receive, StalledBroadcastEndsSilently) {
  cm(TP_CM::bam(0, 65226, 10, 2));
  const double start = now;
  EXPECT_TRUE(pass(start + 0.1999).empty());
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(pass(start + 0.2001).empty());
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::TIMEOUT);
}

// A new RTS from the same peer while a session runs is refused with control 0xFF and reason 1. The
// refusal names 0xD700, not the 0xFECA the RTS asked for.
TEST_F(Receive, SecondMessageFromTheSameOriginatorIsRefusedBusy) {
  const auto message = counting(20);
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255));
  packet(PEER, TOOL, 1, message);
  const auto reply = cm(TP_CM::rts(PEER, TOOL, 0xFECA, 30, 5, 255));
  ASSERT_TRUE(reply);
  EXPECT_EQ(data_of(*reply), bytes({0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0xD7, 0x00}));  // the running PGN
  EXPECT_EQ(reply->sa(), TOOL);
  // The running session goes on to the end.
  packet(PEER, TOOL, 2, message);
  packet(PEER, TOOL, 3, message);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].data, message);
}

// RTS for 30 bytes in 5 packets, with windows of 4. After packets 1 and 2, a repeated RTS gets a
// CTS that starts again at packet 2, the last one received.
TEST_F(Receive, RepeatedRtsIsAnsweredFromTheLastPacket) {
  const auto message = counting(30);
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 30, 5, 4));
  packet(PEER, TOOL, 1, message);
  packet(PEER, TOOL, 2, message);
  const auto reply = cm(TP_CM::rts(PEER, TOOL, 0xD700, 30, 5, 4));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->control(), TP_CMControlByte::CTS);
  EXPECT_EQ(reply->num_tx_ok(), 2);  // what is left of the window
  EXPECT_EQ(reply->next_packet(), 2);
}

// The second BAM from address 0 leaves the first session as it was (PGN 65226, 10 bytes), and
// packet 2 of the first message still completes it.
TEST_F(Receive, SecondBroadcastFromTheSameOriginatorIsIgnored) {
  const auto first = counting(10, 1);
  cm(TP_CM::bam(0, 65226, 10, 2));
  packet(0, 255, 1, first);
  cm(TP_CM::bam(0, 65227, 20, 3));
  const Connection* s = table.find_tp_session(0, 255);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pgn, 65226);
  EXPECT_EQ(s->len_bytes, 10);
  packet(0, 255, 2, first);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].data, first);
}

// Sequence 0, sequence 4 (past the 3 announced packets) and sequence 255 are all dropped. The
// 1785-byte source (255 × 7) gives packet 255 a full seven bytes. cts stays at 255, so the dropped
// packets do not count toward the window.
TEST_F(Receive, PacketsWithoutAPlaceInTheMessageAreDropped) {
  const auto message = counting(20, 1);
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255));
  for (int seq : {0, 4, 255}) {
    SCOPED_TRACE(seq);
    EXPECT_FALSE(packet(PEER, TOOL, seq, counting(1785, 0xEE)));
    EXPECT_EQ(table.find_tp_session(PEER, TOOL)->cts, 255);  // not counted either
  }
  packet(PEER, TOOL, 1, message);
  packet(PEER, TOOL, 2, message);
  packet(PEER, TOOL, 3, message);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].data, message);
  EXPECT_EQ(completed[0].data.size(), 20u);
}

// Packet 1 is sent twice and the second copy is kept. Packet 2 never comes, yet packet 3, the
// last, still completes the session; bytes 7 to 13, packet 2's place, stay zero.
TEST_F(Receive, PacketsAreStoredByTheirOwnNumber) {
  // No order check: a repeated packet overwrites, a missing one leaves zeros.
  const auto message = counting(20, 1);
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255));
  packet(PEER, TOOL, 1, counting(20, 0x80));
  packet(PEER, TOOL, 1, message);
  packet(PEER, TOOL, 3, message);
  ASSERT_EQ(completed.size(), 1u);
  auto expected = message;
  std::fill(expected.begin() + 7, expected.begin() + 14, 0);
  EXPECT_EQ(completed[0].data, expected);
}

// Each case gets a fresh table with one RTS for 0xD700 from PEER. An abort never draws a reply. It
// closes the session only when it names the running PGN and the same two nodes, whichever side it
// comes from.
TEST_F(Receive, AbortFromEitherEndClosesWithItsReason) {
  struct Case {
    const char* name;
    TP_CM abort;
    bool closes;
  };
  const Case cases[] = {
      {"originator aborts", TP_CM::abort(PEER, TOOL, 0xD700, TP_CMAbortReason::NO_RESOURCES, TP_CMSide::ORIGINATOR), true},
      {"abort from the other end (source and destination swapped)", TP_CM::abort(PEER, TOOL, 0xD700, TP_CMAbortReason::NO_RESOURCES, TP_CMSide::RESPONDER), true},
      {"abort for another PGN", TP_CM::abort(PEER, TOOL, 0xD800, TP_CMAbortReason::NO_RESOURCES, TP_CMSide::ORIGINATOR), false},
      {"abort from another node", TP_CM::abort(PEER + 1, TOOL, 0xD700, TP_CMAbortReason::NO_RESOURCES, TP_CMSide::ORIGINATOR), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTable fresh;
    std::vector<Connection> done;
    fresh.set_completion_callback([&](const Connection& s) { done.push_back(s); });
    fresh.handle_tp_cm(rx_cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255)), now);
    EXPECT_FALSE(fresh.handle_tp_cm(rx_cm(c.abort), now));
    if (c.closes) {
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].abort_code, TP_CMAbortReason::NO_RESOURCES);
      EXPECT_EQ(fresh.size(), 0u);
    } else {
      EXPECT_TRUE(done.empty());
      EXPECT_EQ(fresh.size(), 1u);
    }
  }
}

// With no session open, the DT, EOM_ACK, CTS and abort frames draw no reply, open no session and
// complete nothing.
TEST_F(Receive, TrafficForUnknownSessionsIsIgnored) {
  EXPECT_FALSE(packet(PEER, TOOL, 1, counting(20)));
  EXPECT_FALSE(cm(TP_CM::eom_ack(TOOL, PEER, 0xD700, 20, 3)));
  EXPECT_FALSE(cm(TP_CM::cts(TOOL, PEER, 0xD700, 3, 1)));
  EXPECT_FALSE(cm(TP_CM::abort(PEER, TOOL, 0xD700, TP_CMAbortReason::BUSY, TP_CMSide::ORIGINATOR)));
  EXPECT_FALSE(table.find_tp_session(PEER, TOOL));
  EXPECT_TRUE(completed.empty());
}

TEST_F(Receive, EomAckDoesNotEndAReceivingSession) {
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255));
  // Same pair, same totals, but the receiving end is the one that sends EOM_ACK.
  EXPECT_FALSE(table.handle_tp_cm(TP_CM::eom_ack(PEER, TOOL, 0xD700, 20, 3), now));
  EXPECT_TRUE(completed.empty());
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(Receive, BroadcastWithRepeatedPacketsAsksNoOneForMore) {
  // 255 packets announced, 255 repeats of packet 1: the window runs out, but there is no one to send
  // a CTS to.
  cm(TP_CM::bam(0, 65226, 1785, 255));
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(packet(0, 255, 1, counting(7)));
  // Packet 255 never arrives, so the session stays open.
  EXPECT_EQ(table.size(), 1u);
}

// A session opened by hand starts NEW, at packet 1, with the given cts, ceil(20 / 7) = 3 packets
// and its timer at now. Its data is the given bytes padded with zeros to 20. close_tp_session
// reports the given reason through the callback and removes the session. 1786 bytes, one past
// 1785, is refused with ValueError.
TEST_F(Receive, OpenAndCloseByHand) {
  const auto& s = table.open_tp_session(PEER, TOOL, 0xD700, 20, 4, now, bytes({1, 2, 3}));
  EXPECT_EQ(s.state, ConnectionState::NEW);
  EXPECT_EQ(s.sequence, 1);
  EXPECT_EQ(s.cts, 4);
  EXPECT_EQ(s.len_packets, 3);
  EXPECT_EQ(s.last_response_time, now);
  EXPECT_EQ(s.data, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(pass(now + 10).empty());  // a new receiving session waits for its RTS handling
  table.close_tp_session(s, TP_CMAbortReason::NO_RESOURCES);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::NO_RESOURCES);
  EXPECT_EQ(table.find_tp_session(PEER, TOOL), nullptr);
  try {
    table.open_tp_session(PEER, TOOL, 0xD700, 1786, 4, now);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "len_bytes must be in range 9-1785, not 1786");
  }
}

// The callback may open a session for the pair it reports. Afterwards the table holds the new
// 0xFECA session, so removing the finished session did not take the new one with it.
TEST_F(Receive, CompletionMayOpenANewSessionForTheSamePair) {
  const auto message = counting(20);
  table.set_completion_callback([&](const Connection& c) {
    completed.push_back(c);
    table.open_tp_session(c.originator, c.responder, 0xFECA, 9, 255, now);
  });
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 255));
  for (int seq = 1; seq <= 3; ++seq) packet(PEER, TOOL, seq, message);
  ASSERT_EQ(completed.size(), 1u);
  const Connection* next = table.find_tp_session(PEER, TOOL);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->pgn, 0xFECA);
}

// Every frame the table sends reaches the send function. Here that is three frames: the first CTS,
// the CTS for packet 3 once the window of 2 is used up, and the timeout abort from the pass 1 s
// later.
TEST_F(Receive, SendFunctionGetsEveryReply) {
  std::vector<PDU> sent;
  table.set_send_function([&](const PDU& pdu) { sent.push_back(pdu); });
  cm(TP_CM::rts(PEER, TOOL, 0xD700, 20, 3, 2));
  packet(PEER, TOOL, 1, counting(20));
  packet(PEER, TOOL, 2, counting(20));
  pass(now + 1);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(TP_CM::from_pdu(sent[0]).control(), TP_CMControlByte::CTS);
  EXPECT_EQ(TP_CM::from_pdu(sent[1]).next_packet(), 3);
  EXPECT_EQ(TP_CM::from_pdu(sent[2]).abort_reason(), TP_CMAbortReason::TIMEOUT);
}

}  // namespace
}  // namespace corvel::j1939::test
