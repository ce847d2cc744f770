/*
 * Checks that PDU splits a 29-bit CAN identifier into priority, EDP, DP, PF, PS and SA, derives
 * the PGN from them, and encodes the same identifier back. The PduFrame tests cover conversion
 * between canio::Message and PDU: payload, direction and time carry over both ways, 11-bit frames
 * are refused, and transport-protocol messages cannot become frames. The PduFields tests build
 * PDUs from PDU::Fields. They check how PF, PS and the PGN derive one another, the defaults, each
 * range check with its error text, from_pdu, and the sharing of large payloads between copies.
 */
#include "j1939/pdu.h"

#include <gtest/gtest.h>

#include "j1939/errors.h"
#include "wire.h"

namespace corvel::j1939 {
namespace {

using test::bytes;

// One row per identifier: the raw 29-bit id and every field PDU must decode from it, plus the PGN.
struct IdCase {
  uint32_t id;
  int priority, edp, dp, pf, ps, sa;
  uint32_t pgn;
};

TEST(PduFrame, IdentifierFieldsDecodeAndEncodeBack) {
  // Worked row: 0x1CEC8027 has bits 26-28 = 7 for the priority, and PF 0xEC = 236 is below 240.
  // That makes it PDU1, so PS 128 is a destination and the PGN is 0xEC00 without it.
  const IdCase cases[] = {
      {0x18EAFF27, 6, 0, 0, 234, 255, 39, 0xEA00},   // request, global
      {0x1CEC8027, 7, 0, 0, 236, 128, 39, 0xEC00},   // TP.CM to 128: PDU1 PGN without the destination
      {0x0CF00400, 3, 0, 0, 240, 4, 0, 0xF004},      // PDU2: group extension is part of the PGN
      {0x19FECA00, 6, 0, 1, 254, 202, 0, 0x1FECA},   // data page 1
      {0x1BEF1234, 6, 1, 1, 239, 0x12, 0x34, 0x3EF00},  // extended data page, proprietary A
      {0x00000000, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Failures inside the loop name the identifier in hex, so the row that broke is visible.
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    canio::Message frame;
    frame.arbitration_id = c.id;
    // The time and a three-byte payload give the round trip more than the identifier to carry
    // back.
    frame.timestamp = 1700000000.25;
    frame.set_payload(bytes({1, 2, 3}));
    const PDU pdu = PDU::from_can_frame(frame);
    EXPECT_EQ(static_cast<int>(pdu.priority()), c.priority);
    EXPECT_EQ(pdu.edp(), c.edp);
    EXPECT_EQ(pdu.dp(), c.dp);
    EXPECT_EQ(pdu.pf(), c.pf);
    EXPECT_EQ(pdu.ps(), c.ps);
    EXPECT_EQ(pdu.sa(), c.sa);
    EXPECT_EQ(pdu.pgn(), c.pgn);
    // A decoded CAN frame is always a single-frame PDU, never a TP message.
    EXPECT_FALSE(pdu.is_tp());
    const auto back = pdu.to_can_frame();
    EXPECT_EQ(back.arbitration_id, c.id);
    // Encoding always marks the frame as 29-bit, whatever the identifier's value.
    EXPECT_TRUE(back.is_extended_id);
    EXPECT_TRUE(back.same_frame(frame));
  }
}

TEST(PduFrame, CarriesDataDirectionAndTimeUnchanged) {
  canio::Message frame;
  frame.arbitration_id = 0x18FEF100;
  frame.is_rx = false;
  frame.timestamp = 1700000000.123456;
  frame.set_payload(bytes({0xAA, 0xBB}));
  const PDU pdu = PDU::from_can_frame(frame);
  EXPECT_EQ(std::vector<uint8_t>(pdu.data().begin(), pdu.data().end()), bytes({0xAA, 0xBB}));
  EXPECT_FALSE(pdu.is_rx());
  // The time comes back as a Timestamp and is compared to within a microsecond, because conversion
  // from double seconds may round.
  EXPECT_NEAR(timestamp_to_seconds(pdu.timestamp()), 1700000000.123456, 1e-6);
  const auto back = pdu.to_can_frame();
  EXPECT_EQ(back.dlc, 2);  // short data is not filled up to 8 bytes
  EXPECT_FALSE(back.is_rx);
  EXPECT_NEAR(back.timestamp, 1700000000.123456, 1e-6);
}

// A frame whose timestamp is never set gets the current system time at decoding, so the result
// lies between the two clock reads.
TEST(PduFrame, FrameWithoutTimeIsStampedOnArrival) {
  canio::Message frame;
  frame.arbitration_id = 0x18FEF100;
  const auto before = std::chrono::system_clock::now();
  const PDU pdu = PDU::from_can_frame(frame);
  EXPECT_GE(pdu.timestamp(), before);
  EXPECT_LE(pdu.timestamp(), std::chrono::system_clock::now());
}

// Only 29-bit frames decode. An 11-bit frame throws ValueError with this exact text.
TEST(PduFrame, StandardIdentifierIsRefused) {
  canio::Message frame;
  frame.arbitration_id = 0x123;
  frame.is_extended_id = false;
  try {
    PDU::from_can_frame(frame);
    FAIL() << "decoded an 11-bit frame";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid J1939 frame");
  }
}

TEST(PduFrame, TransportMessageCannotBecomeAFrame) {
  const auto data = test::counting(20);
  // Twenty bytes with is_tp set cannot fit one frame; to_can_frame refuses any TP message.
  const PDU pdu({.data = data, .pgn = 0xFECA, .is_tp = true});
  try {
    pdu.to_can_frame();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "TP messages cannot be converted to CAN frames");
  }
}

// One construction case: its Fields input, followed by the fields and PGN it must produce.
struct PgnCase {
  const char* name;
  PDU::Fields fields;
  int edp, dp, pf, ps;
  uint32_t pgn;
};

// Worked numbers: 240 << 8 | 3 = 61443, and 1 << 16 | 254 << 8 | 202 = 130762. When a PGN is given
// it wins over edp, dp, pf and ps, and all four are taken from it.
TEST(PduFields, PgnRules) {
  const PgnCase cases[] = {
      {"pf 239 is PDU1: ps is not in the PGN", {.pf = 239, .ps = 0x55}, 0, 0, 239, 0x55, 61184},
      {"pf 240 is PDU2: ps is the group extension", {.pf = 240, .ps = 3}, 0, 0, 240, 3, 61443},
      {"data page from fields", {.dp = true, .pf = 254, .ps = 202}, 0, 1, 254, 202, 130762},
      {"data page from the PGN", {.pgn = 130762}, 0, 1, 254, 202, 130762},
      {"extended data page from the PGN", {.pgn = 0x2FECA}, 1, 0, 254, 202, 0x2FECA},
      // A PDU1 PGN addresses a node: its low byte becomes PS, and the PGN stays as given.
      {"PDU1 PGN with destination", {.pgn = 0xEA27}, 0, 0, 234, 0x27, 0xEA27},
      {"PGN overrides given fields", {.edp = true, .dp = true, .pgn = 0xFEDA, .pf = 1, .ps = 2}, 0, 0, 254, 0xDA,
       0xFEDA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PDU pdu(c.fields);
    EXPECT_EQ(pdu.edp(), c.edp);
    EXPECT_EQ(pdu.dp(), c.dp);
    EXPECT_EQ(pdu.pf(), c.pf);
    EXPECT_EQ(pdu.ps(), c.ps);
    EXPECT_EQ(pdu.pgn(), c.pgn);
  }
}

// With only a PGN given, SA is the null address, priority is LOWER, direction is receive, TP is
// off and data is empty.
TEST(PduFields, Defaults) {
  const PDU pdu({.pgn = 0xFECA});
  EXPECT_EQ(pdu.sa(), J1939_ADDR_NULL);
  EXPECT_EQ(pdu.priority(), Priority::LOWER);
  EXPECT_TRUE(pdu.is_rx());
  EXPECT_FALSE(pdu.is_tp());
  EXPECT_TRUE(pdu.data().empty());
}

TEST(PduFields, ConstructionErrors) {
  const auto nine = test::counting(9);
  const auto eight = test::counting(8);
  // The 1785/1786 and 8/9 pairs sit on each side of the TP and single-frame size limits.
  const auto max = test::counting(1785);
  const auto over = test::counting(1786);
  struct Case {
    const char* name;
    PDU::Fields fields;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"neither PGN nor fields", {}, "Must specify PF+PS or PGN"},
      {"PF without PS", {.pf = 240}, "Must specify PF+PS or PGN"},
      {"PS without PF", {.ps = 1}, "Must specify PF+PS or PGN"},
      {"8 bytes in a frame", {.data = eight, .pgn = 0xFECA}, nullptr},
      {"9 bytes in a frame", {.data = nine, .pgn = 0xFECA}, "Data must be less than 8 bytes"},
      {"9 bytes in a TP message", {.data = nine, .pgn = 0xFECA, .is_tp = true}, nullptr},
      {"1785 bytes in a TP message", {.data = max, .pgn = 0xFECA, .is_tp = true}, nullptr},
      {"1786 bytes in a TP message", {.data = over, .pgn = 0xFECA, .is_tp = true}, "Data must be less than 1785 bytes"},
      {"SA 256", {.sa = 256, .pgn = 0xFECA}, "SA must be 0-255"},
      {"SA -1", {.sa = -1, .pgn = 0xFECA}, "SA must be 0-255"},
      {"SA 255", {.sa = 255, .pgn = 0xFECA}, nullptr},
      {"priority 8", {.pgn = 0xFECA, .priority = static_cast<Priority>(8)}, "Priority must be 0-7"},
      {"PF 256 would spill into the data page", {.pf = 256, .ps = 0}, "PF must be 0-255"},
      {"PS -1", {.pf = 200, .ps = -1}, "PS must be 0-255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with no message must construct without throwing.
    if (!c.message) {
      EXPECT_NO_THROW(PDU{c.fields});
      continue;
    }
    try {
      PDU pdu(c.fields);
      // ADD_FAILURE rather than FAIL, so one accepted case does not end the loop over the rest.
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// 0xD727 has PF 0xD7 = 215, which is PDU1, so 0x27 is a destination. The original keeps 0xD727 as
// given, while from_pdu rebuilds the PGN from PF and PS as 0xD700.
TEST(PduFields, FromPduCopiesEveryFieldAndRecomputesThePgn) {
  const auto data = test::counting(12);
  const Timestamp when = timestamp_from_seconds(1700000001.5);
  const PDU original({.data = data, .sa = 128, .pgn = 0xD727, .priority = Priority::HIGH, .is_rx = false,
                      .is_tp = true, .timestamp = when});
  const PDU copy = PDU::from_pdu(original);
  EXPECT_EQ(std::vector<uint8_t>(copy.data().begin(), copy.data().end()), data);
  EXPECT_EQ(copy.sa(), 128);
  EXPECT_EQ(copy.pf(), 0xD7);
  EXPECT_EQ(copy.ps(), 0x27);
  EXPECT_EQ(copy.pgn(), 0xD700u);  // rebuilt from pf/ps: a PDU1 PGN without the destination
  EXPECT_EQ(copy.priority(), Priority::HIGH);
  EXPECT_FALSE(copy.is_rx());
  EXPECT_TRUE(copy.is_tp());
  EXPECT_EQ(copy.timestamp(), when);
}

// A 1785-byte payload is held on the heap. Copying the PDU shares that buffer, so both copies
// report the same data pointer.
TEST(PduFields, LargeDataIsSharedBetweenCopies) {
  const auto data = test::counting(1785);
  const PDU a({.data = data, .pgn = 0xFECA, .is_tp = true});
  const PDU b = a;
  EXPECT_TRUE(a.payload().on_heap());
  EXPECT_EQ(a.data().data(), b.data().data());
  EXPECT_TRUE(std::equal(b.data().begin(), b.data().end(), data.begin(), data.end()));
}

}  // namespace
}  // namespace corvel::j1939
