/*
 * Checks how transport control and data messages are encoded: the eight payload bytes and CAN
 * identifier each builder gives, and that a round trip through a received CAN frame yields the
 * same fields. It also pins the exact ValueError text for each field out of range, whether
 * building or decoding. Decoding shares the range checks of building and adds its own checks of
 * PF, length, control byte and abort reason. Data messages are padded with 0xFF to eight bytes on
 * both paths and cut to seven payload bytes when built from more.
 */
#include <gtest/gtest.h>

#include "j1939/errors.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"
#include "wire.h"

namespace corvel::j1939 {
namespace {

using test::bytes;

// Copies the payload so it can be compared with bytes(...).
std::vector<uint8_t> data_of(const PDU& pdu) { return {pdu.data().begin(), pdu.data().end()}; }

// One builder call with its expected payload, source, destination and 29-bit identifier.
struct Layout {
  const char* name;
  TP_CM cm;
  std::vector<uint8_t> data;
  int sa, ps;
  uint32_t id;
};

// CTS and EOM_ACK take the session's originator and responder like the RTS, yet go from 39 to 128,
// so their identifier becomes 0x1CEC8027; an abort's direction follows the side passed in. The
// 1785-byte BAM shows the size 0x06F9 in two little-endian bytes and the PGN 0x1FECA in three;
// another priority changes only the identifier's top byte, 0x1C to 0x18.
TEST(TpCm, ByteLayoutsAndIdentifiers) {
  const Layout cases[] = {
      {"RTS 128 -> 39, 20 bytes in 3 packets", TP_CM::rts(128, 39, 0xD700, 20, 3, 255),
       bytes({0x10, 0x14, 0x00, 0x03, 0xFF, 0x00, 0xD7, 0x00}), 128, 39, 0x1CEC2780},
      {"CTS answering it", TP_CM::cts(128, 39, 0xD700, 3, 1),
       bytes({0x11, 0x03, 0x01, 0xFF, 0xFF, 0x00, 0xD7, 0x00}), 39, 128, 0x1CEC8027},
      {"EOM_ACK", TP_CM::eom_ack(128, 39, 0xD700, 20, 3),
       bytes({0x13, 0x14, 0x00, 0x03, 0xFF, 0x00, 0xD7, 0x00}), 39, 128, 0x1CEC8027},
      {"BAM from 0, DM1", TP_CM::bam(0, 65226, 10, 2),
       bytes({0x20, 0x0A, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00}), 0, 255, 0x1CECFF00},
      {"BAM of 1785 bytes", TP_CM::bam(0, 0x1FECA, 1785, 255),
       bytes({0x20, 0xF9, 0x06, 0xFF, 0xFF, 0xCA, 0xFE, 0x01}), 0, 255, 0x1CECFF00},
      {"abort by the responder", TP_CM::abort(128, 39, 0xD700, TP_CMAbortReason::TIMEOUT, TP_CMSide::RESPONDER),
       bytes({0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xD7, 0x00}), 39, 128, 0x1CEC8027},
      {"abort by the originator", TP_CM::abort(128, 39, 0xD700, TP_CMAbortReason::BUSY, TP_CMSide::ORIGINATOR),
       bytes({0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0xD7, 0x00}), 128, 39, 0x1CEC2780},
      {"other priority", TP_CM::cts(128, 39, 0xD700, 3, 1, {.priority = Priority::LOWER}),
       bytes({0x11, 0x03, 0x01, 0xFF, 0xFF, 0x00, 0xD7, 0x00}), 39, 128, 0x18EC8027},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_of(c.cm), c.data);
    EXPECT_EQ(c.cm.sa(), c.sa);
    EXPECT_EQ(c.cm.ps(), c.ps);
    EXPECT_EQ(c.cm.pf(), J1939_PF_TP_CM);
    EXPECT_EQ(c.cm.to_can_frame().arbitration_id, c.id);
    // A built message is not marked as received; the copy decoded from the wire is.
    EXPECT_FALSE(c.cm.is_rx());

    // Decoding what went over the wire gives the same message back.
    const TP_CM rx = test::rx_cm(c.cm);
    EXPECT_TRUE(rx.is_rx());
    EXPECT_EQ(rx.control(), c.cm.control());
    EXPECT_EQ(rx.packetized_pgn(), c.cm.packetized_pgn());
    EXPECT_EQ(rx.total_bytes(), c.cm.total_bytes());
    EXPECT_EQ(rx.total_packets(), c.cm.total_packets());
    EXPECT_EQ(rx.max_packets(), c.cm.max_packets());
    EXPECT_EQ(rx.num_tx_ok(), c.cm.num_tx_ok());
    EXPECT_EQ(rx.next_packet(), c.cm.next_packet());
    EXPECT_EQ(rx.abort_reason(), c.cm.abort_reason());
    EXPECT_EQ(rx.priority(), c.cm.priority());
    EXPECT_EQ(data_of(rx), c.data);
    if (c.cm.control() != TP_CMControlByte::ABORT) {
      EXPECT_EQ(rx.originator(), c.cm.originator());
      EXPECT_EQ(rx.responder(), c.cm.responder());
    } else {
      // Only the session table knows which end opened the session: a decoded abort names its source.
      EXPECT_EQ(rx.originator(), c.sa);
      EXPECT_EQ(rx.responder(), c.ps);
    }
  }
}

// Fields a control type does not carry come back empty, not zero: an RTS has no num_tx_ok and its
// abort_reason reads NOT_AVAILABLE, a decoded BAM has no max_packets and names 255 as responder,
// and a CTS has no total_bytes. A CTS for zero packets holds a real 0.
TEST(TpCm, AccessorsPerControl) {
  const TP_CM rts = TP_CM::rts(128, 39, 0xD700, 20, 3, 8);
  EXPECT_EQ(rts.total_bytes(), 20);
  EXPECT_EQ(rts.total_packets(), 3);
  EXPECT_EQ(rts.max_packets(), 8);
  EXPECT_FALSE(rts.num_tx_ok());
  EXPECT_EQ(rts.abort_reason(), TP_CMAbortReason::NOT_AVAILABLE);
  const TP_CM bam = test::rx_cm(TP_CM::bam(0, 65226, 10, 2));
  EXPECT_EQ(bam.responder(), 255);
  EXPECT_FALSE(bam.max_packets());
  const TP_CM cts = TP_CM::cts(128, 39, 0xD700, 0, 4);
  EXPECT_EQ(cts.num_tx_ok(), 0);
  EXPECT_EQ(cts.next_packet(), 4);
  EXPECT_FALSE(cts.total_bytes());
}

TEST(TpCm, BuildErrors) {
  using F = TP_CM::Fields;
  // Control byte values, matching the first payload byte in the layouts: 0x10, 0x11, 0x13, 0x20
  // and 0xFF.
  constexpr int64_t RTS = 16, CTS = 17, EOM = 19, BAM = 32, ABORT = 255;
  struct Case {
    F fields;
    const char* message;
  };
  // A required field left out is reported as None. The packetized_pgn case also carries an 8-byte
  // total_bytes yet reports the PGN, so the PGN is checked before the size. Responder 255 is
  // refused for an RTS and 254 for a BAM.
  const Case cases[] = {
      {{.originator = 128, .responder = 39, .control = RTS, .packetized_pgn = 0xD700, .total_bytes = 8,
        .total_packets = 2, .max_packets = 255},
       "total_bytes must be in range 9-1785, not 8"},
      {{.originator = 128, .responder = 39, .control = RTS, .packetized_pgn = 0xD700, .total_bytes = 1786,
        .total_packets = 255, .max_packets = 255},
       "total_bytes must be in range 9-1785, not 1786"},
      {{.originator = 128, .responder = 39, .control = RTS, .packetized_pgn = 0xD700, .total_bytes = 20,
        .total_packets = 1, .max_packets = 255},
       "total_packets must be in range 2-255, not 1"},
      {{.originator = 128, .responder = 39, .control = RTS, .packetized_pgn = 0xD700, .total_bytes = 20,
        .total_packets = 3, .max_packets = 1},
       "max_packets must be in range 2-255, not 1"},
      {{.originator = 128, .responder = 39, .control = RTS, .packetized_pgn = 0xD700, .total_packets = 3,
        .max_packets = 2},
       "total_bytes must be in range 9-1785, not None"},
      {{.originator = 128, .responder = 39, .control = RTS, .packetized_pgn = 1 << 24, .total_bytes = 8},
       "packetized_pgn must be in range 0-16777215, not 16777216"},
      {{.originator = 251, .responder = 39, .control = CTS, .packetized_pgn = 0, .num_tx_ok = 1, .next_packet = 1},
       "originator must be in range 0-250, not 251"},
      {{.originator = 128, .responder = 255, .control = RTS, .packetized_pgn = 0, .total_bytes = 20,
        .total_packets = 3, .max_packets = 2},
       "responder must be in range 0-250, not 255"},
      {{.originator = 128, .responder = 254, .control = BAM, .packetized_pgn = 0, .total_bytes = 20,
        .total_packets = 3},
       "responder must be in range 0-250, not 254"},
      {{.originator = 128, .responder = 39, .control = CTS, .packetized_pgn = 0, .num_tx_ok = 256, .next_packet = 1},
       "num_tx_ok must be in range 0-255, not 256"},
      {{.originator = 128, .responder = 39, .control = CTS, .packetized_pgn = 0, .num_tx_ok = 2, .next_packet = 0},
       "next_packet must be in range 1-255, not 0"},
      {{.originator = 128, .responder = 39, .control = EOM, .packetized_pgn = 0, .total_bytes = 20},
       "total_packets must be in range 2-255, not None"},
      {{.originator = 128, .responder = 39, .control = ABORT, .packetized_pgn = 0, .abort_reason = 0},
       "abort_reason must be in range 1-255, not 0"},
      {{.originator = 128, .responder = 39, .control = ABORT, .packetized_pgn = 0},
       "abort_reason must be in range 1-255, not None"},
      {{.originator = 128, .responder = 39, .control = 18, .packetized_pgn = 0}, "Unknown control byte 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // The constructor itself validates, so no TP_CM exists for a refused set of fields.
      TP_CM cm(c.fields);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Decoding needs PF 236 and exactly eight bytes. A control byte or abort reason outside the known
// values gets a short message without the value, unlike the build error for control 18, while
// decodable values out of range get the build messages, such as 65535 from 0xFF 0xFF or a source
// of 254.
TEST(TpCm, DecodeErrors) {
  // Builds a PDU from 128 to 39 with the given PF and payload.
  auto pdu = [](int pf, std::vector<uint8_t> d) {
    return PDU({.data = d, .sa = 128, .pf = pf, .ps = 39});
  };
  struct Case {
    const char* name;
    PDU pdu;
    const char* message;
  };
  const Case cases[] = {
      {"wrong PF", pdu(235, bytes({0x10, 0x14, 0, 3, 0xFF, 0, 0xD7, 0})), "Cannot convert PDU with PF=235 to TP_CM"},
      {"7 bytes", pdu(236, bytes({0x10, 0x14, 0, 3, 0xFF, 0, 0xD7})), "Incorrect length for TP_CM"},
      {"no bytes", pdu(236, {}), "Incorrect length for TP_CM"},
      {"control 18", pdu(236, bytes({18, 0x14, 0, 3, 0xFF, 0, 0xD7, 0})), "Invalid control byte"},
      {"abort reason outside the list", pdu(236, bytes({0xFF, 9, 0xFF, 0xFF, 0xFF, 0, 0xD7, 0})),
       "Invalid abort reason"},
      {"abort reason OK is never sent", pdu(236, bytes({0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xD7, 0})),
       "abort_reason must be in range 1-255, not 0"},
      {"RTS for 5 bytes", pdu(236, bytes({0x10, 5, 0, 1, 0xFF, 0, 0xD7, 0})),
       "total_bytes must be in range 9-1785, not 5"},
      {"RTS for 64 KiB", pdu(236, bytes({0x10, 0xFF, 0xFF, 255, 0xFF, 0, 0xD7, 0})),
       "total_bytes must be in range 9-1785, not 65535"},
      {"CTS for packet 0", pdu(236, bytes({0x11, 2, 0, 0xFF, 0xFF, 0, 0xD7, 0})),
       "next_packet must be in range 1-255, not 0"},
      {"RTS from the null address", PDU({.data = bytes({0x10, 20, 0, 3, 0xFF, 0, 0xD7, 0}), .sa = 254, .pf = 236, .ps = 39}),
       "originator must be in range 0-250, not 254"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TP_CM::from_pdu(c.pdu);
      ADD_FAILURE() << "decoded";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A last packet of 2 bytes is padded to 8 with 0xFF, and 9 bytes are cut to their first 7; the
// identifier 0x1CEB2780 uses PF 0xEB, with 39 as destination and 128 as source. A responder of 255
// is accepted here.
TEST(TpDt, BuildFillsAndCuts) {
  const TP_DT last({.originator = 128, .responder = 39, .sequence = 2, .bytes = bytes({0xA1, 0xA2})});
  EXPECT_EQ(data_of(last), bytes({2, 0xA1, 0xA2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(last.to_can_frame().arbitration_id, 0x1CEB2780u);
  EXPECT_EQ(last.sequence(), 2);
  EXPECT_EQ(last.originator(), 128);
  EXPECT_EQ(last.responder(), 39);
  const auto nine = test::counting(9, 1);
  const TP_DT cut({.originator = 0, .responder = 255, .sequence = 1, .bytes = nine});
  EXPECT_EQ(data_of(cut), bytes({1, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(cut.responder(), 255);
}

// A short received frame is padded the same way, so packet() holds 7 bytes from a 3-byte frame.
TEST(TpDt, DecodeFillsShortFrames) {
  const PDU pdu({.data = bytes({3, 0x10, 0x20}), .sa = 128, .pf = 235, .ps = 39});
  const TP_DT dt = TP_DT::from_pdu(pdu);
  EXPECT_EQ(dt.sequence(), 3);
  EXPECT_EQ(std::vector<uint8_t>(dt.packet().begin(), dt.packet().end()),
            bytes({0x10, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(dt.is_rx());
  // The sequence number is the session table's business: 0 decodes.
  EXPECT_EQ(TP_DT::from_pdu(PDU({.data = bytes({0}), .sa = 1, .pf = 235, .ps = 2})).sequence(), 0);
}

// Decoding needs PF 235 and at least one byte, and both addresses must be 0-250 whether decoded or
// built.
TEST(TpDt, Errors) {
  struct Case {
    const char* name;
    // Runs one build or decode that must throw ValueError.
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"wrong PF", [] { TP_DT::from_pdu(PDU({.data = bytes({1}), .sa = 1, .pf = 236, .ps = 2})); },
       "Cannot convert PDU with PF=236 to TP_DT"},
      {"no bytes", [] { TP_DT::from_pdu(PDU({.sa = 1, .pf = 235, .ps = 2})); }, "Incorrect length for TP_DT"},
      {"source 254", [] { TP_DT::from_pdu(PDU({.data = bytes({1}), .sa = 254, .pf = 235, .ps = 2})); },
       "originator must be in range 0-250, not 254"},
      {"destination 254", [] { TP_DT::from_pdu(PDU({.data = bytes({1}), .sa = 1, .pf = 235, .ps = 254})); },
       "responder must be in range 0-250, not 254"},
      {"built from 251", [] { TP_DT({.originator = 251, .responder = 1, .sequence = 1}); },
       "originator must be in range 0-250, not 251"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.make();
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace corvel::j1939
