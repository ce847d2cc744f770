// Sending end of the session table: RTS/CTS and BAM originator, its waits and their timeouts, and
// two tables talking to each other over CAN frames.
#include <gtest/gtest.h>

#include "j1939/errors.h"
#include "session_fixture.h"

namespace corvel::j1939::test {
namespace {

using Send = SessionFixture;

// Decode a PDU the table sent, so tests can read the sequence number of a data packet or the
// fields of a control message.
TP_DT as_dt(const PDU& pdu) { return TP_DT::from_pdu(pdu); }
TP_CM as_cm(const PDU& pdu) { return TP_CM::from_pdu(pdu); }

// 20 bytes need three 7-byte packets, so the RTS reads control 0x10, size 0x14 0x00 little-endian,
// 3 packets, 0xFF as packet limit and the PGN 0xD700 in three little-endian bytes. Its identifier
// 0x1CEC8027 carries PF 0xEC with 0x80 and 0x27 as destination and source, matching the "39 ->
// 128" the busy error gives for TOOL and PEER.
TEST_F(Send, ConnectionModeFollowsTheReceiversWindows) {
  const auto message = counting(20, 0x30);
  const TP_CM rts = table.send_tp_message(TOOL, PEER, 0xD700, message, now);
  EXPECT_EQ(data_of(rts), bytes({0x10, 0x14, 0x00, 0x03, 0xFF, 0x00, 0xD7, 0x00}));
  EXPECT_EQ(rts.to_can_frame().arbitration_id, 0x1CEC8027u);
  EXPECT_EQ(table.find_tp_session(TOOL, PEER)->state, ConnectionState::PENDING_CTS);
  EXPECT_TRUE(pass(now + 0.005).empty());  // nothing goes before the first CTS

  // A CTS from the peer allowing 2 packets from packet 1 draws no reply; the packets go out one
  // per pass, not on receipt.
  EXPECT_FALSE(cm(TP_CM::cts(TOOL, PEER, 0xD700, 2, 1)));
  auto out = pass(now + 0.005);
  ASSERT_EQ(out.size(), 1u);
  // Packet 1 is the sequence byte then message bytes 0-6, here 0x30 to 0x36; its identifier uses
  // PF 0xEB instead of 0xEC.
  EXPECT_EQ(data_of(out[0]), bytes({1, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36}));
  EXPECT_EQ(out[0].to_can_frame().arbitration_id, 0x1CEB8027u);
  out = pass(now + 0.005);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(as_dt(out[0]).sequence(), 2);
  EXPECT_TRUE(pass(now + 0.005).empty());  // window used up: wait for the next CTS
  EXPECT_EQ(table.find_tp_session(TOOL, PEER)->state, ConnectionState::PENDING_CTS);

  // This CTS asks for 16 packets from packet 3, more than remain; only packet 3 goes, carrying
  // message bytes 14-19 and one 0xFF pad, and the session then waits for the end-of-message
  // acknowledgement.
  cm(TP_CM::cts(TOOL, PEER, 0xD700, 16, 3));
  out = pass(now + 0.005);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(data_of(out[0]), bytes({3, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0xFF}));  // 6 bytes, filled
  EXPECT_EQ(table.find_tp_session(TOOL, PEER)->state, ConnectionState::PENDING_EOM_ACK);
  EXPECT_TRUE(completed.empty());

  // The acknowledgement repeats the RTS totals, 20 bytes and 3 packets; only then does the
  // completion callback fire, as SENDER with OK, and the session leaves the table.
  cm(TP_CM::eom_ack(TOOL, PEER, 0xD700, 20, 3));
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::OK);
  EXPECT_EQ(completed[0].role, ConnectionRole::SENDER);
  EXPECT_EQ(table.size(), 0u);
}

// 9 bytes make 2 packets; once both are out, an acknowledgement with another byte count or another
// PGN draws no reply and completes nothing, and the matching one still completes the session
// afterwards.
TEST_F(Send, EomAckWithOtherTotalsIsIgnored) {
  table.send_tp_message(TOOL, PEER, 0xD700, counting(9), now);
  cm(TP_CM::cts(TOOL, PEER, 0xD700, 2, 1));
  pass(now);
  pass(now);
  EXPECT_FALSE(cm(TP_CM::eom_ack(TOOL, PEER, 0xD700, 10, 2)));
  EXPECT_FALSE(cm(TP_CM::eom_ack(TOOL, PEER, 0xD800, 9, 2)));
  EXPECT_TRUE(completed.empty());
  cm(TP_CM::eom_ack(TOOL, PEER, 0xD700, 9, 2));
  ASSERT_EQ(completed.size(), 1u);
}

// 20 bytes make 3 packets; after all three go out under one CTS, a CTS for 1 packet from packet 2
// resends packet 2 only, and as that window is used up the session waits for another CTS rather
// than the acknowledgement.
TEST_F(Send, ReceiverMayAskForPacketsAgain) {
  const auto message = counting(20);
  table.send_tp_message(TOOL, PEER, 0xD700, message, now);
  cm(TP_CM::cts(TOOL, PEER, 0xD700, 3, 1));
  for (int i = 0; i < 3; ++i) pass(now);
  cm(TP_CM::cts(TOOL, PEER, 0xD700, 1, 2));  // after the last packet, packet 2 once more
  const auto out = pass(now);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(as_dt(out[0]).sequence(), 2);
  EXPECT_EQ(table.find_tp_session(TOOL, PEER)->state, ConnectionState::PENDING_CTS);
}

// The waits of the sending end: each ends with an abort TIMEOUT from the tool once it runs out.
struct WaitCase {
  // Shown by PrintTo and, with spaces turned into underscores, used as the instance name.
  const char* name;
  std::function<void(Send&)> reach;  // brings the session into the wait, at the fixture's `now`
  ConnectionState state;
  // Seconds after reach returns within which no abort may appear; the test checks 0.0001 s either
  // side.
  double limit;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class SendWait : public Send, public ::testing::WithParamInterface<WaitCase> {};

// Each case starts from a fresh 20-byte send and needs the expected state before the clock moves;
// nothing may be sent or completed just before start plus limit, and just after it exactly one
// abort goes out.
TEST_P(SendWait, TimesOutWithAnAbort) {
  const auto& c = GetParam();
  table.send_tp_message(TOOL, PEER, 0xD700, counting(20), now);
  c.reach(*this);
  ASSERT_EQ(table.find_tp_session(TOOL, PEER)->state, c.state);
  const double start = now;
  EXPECT_TRUE(pass(start + c.limit - 0.0001).empty());
  EXPECT_TRUE(completed.empty());
  const auto out = pass(start + c.limit + 0.0001);
  ASSERT_EQ(out.size(), 1u);
  const TP_CM abort = as_cm(out[0]);
  // The abort carries control 0xFF, reason 0x03 for TIMEOUT, three 0xFF bytes and the PGN, from
  // TOOL to PEER; the completion reports TIMEOUT and the table is left empty.
  EXPECT_EQ(data_of(abort), bytes({0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xD7, 0x00}));
  EXPECT_EQ(abort.sa(), TOOL);
  EXPECT_EQ(abort.ps(), PEER);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::TIMEOUT);
  EXPECT_EQ(table.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SendWait,
    ::testing::Values(
        // A receiver that never answers the RTS: shares its state number with NEW, still times out.
        WaitCase{"first CTS", [](Send&) {}, ConnectionState::PENDING_CTS, 1.25},
        WaitCase{"next CTS",
                 [](Send& t) {
                   t.cm(TP_CM::cts(TOOL, PEER, 0xD700, 1, 1));
                   t.pass(t.now + 0.3);
                 },
                 ConnectionState::PENDING_CTS, 1.25},
        WaitCase{"hold",
                 [](Send& t) {
                   t.now += 1.0;  // a CTS for no packets restarts the wait, and shortens it
                   // With the clock 1.0 s past the RTS, the 0.5 s hold ends 1.5 s after it; a pass
                   // at 1.4999 s without an abort shows the 1.25 s wait from the RTS no longer
                   // runs.
                   t.cm(TP_CM::cts(TOOL, PEER, 0xD700, 0, 1));
                 },
                 ConnectionState::HOLDING, 0.5},
        WaitCase{"EOM_ACK",
                 [](Send& t) {
                   // A CTS for all 3 packets and three passes send the whole message, leaving only
                   // the acknowledgement to wait for.
                   t.cm(TP_CM::cts(TOOL, PEER, 0xD700, 3, 1));
                   for (int i = 0; i < 3; ++i) t.pass(t.now + 0.005);
                 },
                 ConnectionState::PENDING_EOM_ACK, 1.25}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test instance names may hold only letters, digits and underscores, so spaces are replaced.
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// 30 bytes make 5 packets; with a 4-packet window open and only packet 1 sent, a second CTS is
// answered at once, as cm's return value, by an abort from TOOL, and the session completes with
// that reason.
TEST_F(Send, CtsDuringTransferAborts) {
  table.send_tp_message(TOOL, PEER, 0xD700, counting(30), now);
  cm(TP_CM::cts(TOOL, PEER, 0xD700, 4, 1));
  pass(now);
  const auto reply = cm(TP_CM::cts(TOOL, PEER, 0xD700, 4, 1));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->abort_reason(), TP_CMAbortReason::CTS_RX_DURING_TRANSFER);
  EXPECT_EQ(reply->sa(), TOOL);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::CTS_RX_DURING_TRANSFER);
}

// An abort from the responder side before any CTS ends the session with the peer's reason,
// reported in the sender's role.
TEST_F(Send, ReceiverAbortEndsTheSession) {
  table.send_tp_message(TOOL, PEER, 0xD700, counting(30), now);
  cm(TP_CM::abort(TOOL, PEER, 0xD700, TP_CMAbortReason::NO_RESOURCES, TP_CMSide::RESPONDER));
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::NO_RESOURCES);
  EXPECT_EQ(completed[0].role, ConnectionRole::SENDER);
}

// A broadcast to 255 of PGN 65226 (0xFECA) with 10 bytes announces 2 packets and 0xFF in the
// packet-limit byte; no CTS is needed, each pass sends one packet, and completion with OK comes
// only on the pass after the last packet, which sends nothing.
TEST_F(Send, BroadcastSendsOnePacketPerPassThenCloses) {
  const auto message = counting(10, 1);
  const TP_CM bam = table.send_tp_message(TOOL, 255, 65226, message, now);
  EXPECT_EQ(data_of(bam), bytes({0x20, 0x0A, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00}));
  auto out = pass(now + 0.005);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(data_of(out[0]), bytes({1, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(out[0].ps(), 255);
  out = pass(now + 0.005);
  ASSERT_EQ(out.size(), 1u);
  // Packet 2 holds message bytes 7-9, values 8 to 10, and four pad bytes.
  EXPECT_EQ(data_of(out[0]), bytes({2, 8, 9, 10, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(pass(now + 0.005).empty());
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].abort_code, TP_CMAbortReason::OK);
}

// A connection-mode send needs 9-1785 bytes and a responder of 0-250; each refusal throws
// ValueError with the text shown and leaves no session. A second send to the same pair, even for
// another PGN, throws SessionBusyError and the open session keeps its PGN.
TEST_F(Send, Refusals) {
  struct Case {
    const char* name;
    int responder;
    std::size_t size;
    const char* message;
  };
  const Case cases[] = {
      {"8 bytes fit one frame", PEER, 8, "total_bytes must be in range 9-1785, not 8"},
      {"1786 bytes", PEER, 1786, "total_bytes must be in range 9-1785, not 1786"},
      {"to the null address", 254, 20, "responder must be in range 0-250, not 254"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      table.send_tp_message(TOOL, c.responder, 0xD700, counting(c.size), now);
      // Reached only when the send did not throw.
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(table.size(), 0u);
  table.send_tp_message(TOOL, PEER, 0xD700, counting(20), now);
  try {
    table.send_tp_message(TOOL, PEER, 0xFECA, counting(20), now);
    FAIL();
  } catch (const SessionBusyError& e) {
    EXPECT_STREQ(e.what(), "Transport session 39 -> 128 is busy");
  }
  EXPECT_EQ(table.find_tp_session(TOOL, PEER)->pgn, 0xD700);
}

// Two tables, each the other's peer, every PDU through a CAN frame; each side runs its pass every
// 5 ms of a hand-stepped clock.
struct Link {
  SessionTable sender, receiver;
  std::vector<Connection> sent_done, received;
  double now = 50.0;

  // Each table's send function hands the PDU straight to the other, so a reply is handled inside
  // the call that produced the frame, at the same now.
  Link() {
    sender.set_completion_callback([this](const Connection& c) { sent_done.push_back(c); });
    receiver.set_completion_callback([this](const Connection& c) { received.push_back(c); });
    sender.set_send_function([this](const PDU& p) { deliver(receiver, p); });
    receiver.set_send_function([this](const PDU& p) { deliver(sender, p); });
  }

  // The PDU goes to a CAN frame and back, marked as received, then is routed by PF: the TP_CM PF
  // to the control handler, any other PF to the data handler.
  void deliver(SessionTable& to, const PDU& pdu) {
    const PDU rx = over_wire(pdu);
    if (rx.pf() == J1939_PF_TP_CM) to.handle_tp_cm(TP_CM::from_pdu(rx), now);
    else to.handle_tp_dt(TP_DT::from_pdu(rx), now);
  }

  void run(double seconds) {
    // Each 5 ms step runs the sender's pass before the receiver's; 3.0 s gives about 600 steps, as
    // the clock is summed in steps of 0.005.
    for (double end = now + seconds; now < end; now += 0.005) {
      sender.handle_sessions(now);
      receiver.handle_sessions(now);
    }
  }
};

// 1785 bytes is 255 packets of 7, the top of both ranges; point-to-point and broadcast to 255 must
// both report OK at each end with the data arriving byte for byte. Broadcast at one packet per 5
// ms pass needs about 1.3 s of the 3 s run.
TEST(SendLink, LargestMessagesArriveWhole) {
  for (int responder : {PEER, 255}) {
    SCOPED_TRACE(responder);
    Link link;
    const auto message = counting(1785, 7);
    link.sender.send_tp_message(TOOL, responder, 0xFECA, message, link.now);
    link.run(3.0);
    ASSERT_EQ(link.received.size(), 1u);
    EXPECT_EQ(link.received[0].abort_code, TP_CMAbortReason::OK);
    EXPECT_EQ(link.received[0].data, message);
    ASSERT_EQ(link.sent_done.size(), 1u);
    EXPECT_EQ(link.sent_done[0].abort_code, TP_CMAbortReason::OK);
  }
}

}  // namespace
}  // namespace corvel::j1939::test
