/*
 * Encodes and decodes TP.CM messages, and every path ends in build(). build() checks the fields in
 * a fixed order (PGN, originator, responder, control, then the values that control uses), lays out
 * the eight data bytes, and picks source and destination from the control and, for an abort, the
 * aborting side. The named factories only fill a Fields. from_pdu turns a received frame back into
 * Fields, swapping the addresses where build() will swap them again, so decoding and re-encoding
 * keeps SA and PS as received.
 */
#include "j1939/tp/tp_cm.h"

#include <array>

#include "j1939/errors.h"

namespace corvel::j1939 {

// Gives e.g. "total_packets must be in range 2-255, not 1"; an absent value prints as None.
std::string range_message(const char* name, int64_t min, int64_t max, std::optional<int64_t> value) {
  return std::string(name) + " must be in range " + std::to_string(min) + "-" + std::to_string(max) +
         ", not " + (value ? std::to_string(*value) : std::string("None"));
}

namespace {

// A missing value fails with the same range text, so a Fields member the control needs but nobody
// set is reported like an out-of-range one. Once inside the range the value fits an int.
int checked(const char* name, std::optional<int64_t> value, int64_t min, int64_t max) {
  if (!value || *value < min || *value > max) throw ValueError(range_message(name, min, max, value));
  return static_cast<int>(*value);
}

// The five values of TP_CMControlByte; build() and from_pdu refuse any other control byte.
bool is_control(int64_t c) {
  switch (c) {
    case 16: case 17: case 19: case 32: case 255: return true;
    default: return false;
  }
}

// Accepts 0-5, 254 and 255; build() also applies a 1-255 range, so a reason of 0 (OK) is never
// encoded.
bool is_abort_reason(int64_t r) {
  return (r >= 0 && r <= 5) || r == 254 || r == 255;
}

}  // namespace

// Everything build() works out, handed whole to the private constructor. The PDU base must be
// constructed from a finished PDU before any member, so the checks and byte layout run first in
// build() and their results travel along in this struct.
struct TP_CM::Built {
  PDU pdu;
  TP_CMControlByte control;
  uint32_t pgn;
  std::optional<int> total_bytes, total_packets, max_packets, num_tx_ok, next_packet;
  TP_CMAbortReason reason = TP_CMAbortReason::NOT_AVAILABLE;
  int originator;
  int responder;
};

TP_CM::TP_CM(Built&& b)
    : PDU(std::move(b.pdu)),
      m_control(b.control),
      m_packetized_pgn(b.pgn),
      m_total_bytes(b.total_bytes),
      m_total_packets(b.total_packets),
      m_max_packets(b.max_packets),
      m_num_tx_ok(b.num_tx_ok),
      m_next_packet(b.next_packet),
      m_abort_reason(b.reason),
      m_originator(b.originator),
      m_responder(b.responder) {}

// build() runs before the base is constructed, so a bad field throws before any part of the object
// exists.
TP_CM::TP_CM(const Fields& fields) : TP_CM(build(fields)) {}

TP_CM::Built TP_CM::build(const Fields& f) {
  // The 24-bit PGN goes into bytes 5-7 least significant first: 0x012345 gives 45 23 01.
  const auto pgn = static_cast<uint32_t>(checked("packetized_pgn", f.packetized_pgn, 0, 16777215));
  const int originator = checked("originator", f.originator, 0, 250);
  // Only a broadcast announcement goes to the global address.
  const bool bam = f.control == static_cast<int64_t>(TP_CMControlByte::BAM);
  // A BAM may name 255 or any address 0-250; every other control needs 0-250, so the cast below
  // only ever sees 255 or a checked address.
  if (!(bam && f.responder == J1939_ADDR_GLOBAL)) checked("responder", f.responder, 0, 250);
  const int responder = static_cast<int>(f.responder);
  // Checked after the addresses, so a frame with both a bad responder and a bad control reports
  // the responder.
  if (!is_control(f.control)) throw ValueError("Unknown control byte " + std::to_string(f.control));
  const auto control = static_cast<TP_CMControlByte>(f.control);

  // Zero-filled, but every control below writes bytes 1-4, so all eight bytes end up set.
  std::array<uint8_t, 8> d{};
  d[0] = static_cast<uint8_t>(control);
  d[5] = static_cast<uint8_t>(pgn);
  d[6] = static_cast<uint8_t>(pgn >> 8);
  d[7] = static_cast<uint8_t>(pgn >> 16);
  std::optional<int> total_bytes, total_packets, max_packets, num_tx_ok, next_packet;
  auto reason = TP_CMAbortReason::NOT_AVAILABLE;
  // Source and destination start in the RTS and BAM direction, originator to responder; controls
  // sent the other way swap them below.
  int sa = originator;
  int ps = responder;
  switch (control) {
    case TP_CMControlByte::RTS:
    case TP_CMControlByte::EOM_ACK:
    case TP_CMControlByte::BAM:
      // E.g. 1785 bytes in 255 packets gives d[1]=0xF9, d[2]=0x06, d[3]=0xFF.
      total_bytes = checked("total_bytes", f.total_bytes, 9, J1939_TP_MAX_BYTES);
      total_packets = checked("total_packets", f.total_packets, 2, 255);
      d[1] = static_cast<uint8_t>(*total_bytes);
      d[2] = static_cast<uint8_t>(*total_bytes >> 8);
      d[3] = static_cast<uint8_t>(*total_packets);
      // Byte 4 is 0xFF for EOM_ACK and BAM; only an RTS carries max_packets there.
      d[4] = 0xFF;
      if (control == TP_CMControlByte::RTS) {
        max_packets = checked("max_packets", f.max_packets, 2, 255);
        d[4] = static_cast<uint8_t>(*max_packets);
      }
      // An EOM_ACK travels from the responder back to the originator.
      if (control == TP_CMControlByte::EOM_ACK) std::swap(sa, ps);
      break;
    case TP_CMControlByte::CTS:
      // num_tx_ok may be 0, a CTS that tells the sender to hold; next_packet counts from 1.
      num_tx_ok = checked("num_tx_ok", f.num_tx_ok, 0, 255);
      next_packet = checked("next_packet", f.next_packet, 1, 255);
      d[1] = static_cast<uint8_t>(*num_tx_ok);
      d[2] = static_cast<uint8_t>(*next_packet);
      d[3] = 0xFF;
      d[4] = 0xFF;
      std::swap(sa, ps);
      break;
    case TP_CMControlByte::ABORT: {
      // The 1-255 range rejects OK (0), and is_abort_reason then narrows it to the listed codes,
      // so 6-253 fail as well.
      const int r = checked("abort_reason", f.abort_reason, 1, 255);
      // Codes outside the enumeration mean nothing to either side.
      if (!is_abort_reason(r)) throw ValueError("Invalid abort reason");
      reason = static_cast<TP_CMAbortReason>(r);
      d[1] = static_cast<uint8_t>(r);
      d[2] = d[3] = d[4] = 0xFF;
      // Fields defaults aborter to RESPONDER, so an abort built from Fields without naming a side
      // goes from responder to originator.
      if (f.aborter == TP_CMSide::RESPONDER) std::swap(sa, ps);
      break;
    }
  }
  // sa and ps are now the real source and destination; originator and responder stay as given for
  // the accessors.
  PDU pdu(PDU::Fields{.data = d,
                      .sa = sa,
                      .pf = J1939_PF_TP_CM,
                      .ps = ps,
                      .priority = f.options.priority,
                      .is_rx = f.options.is_rx,
                      .timestamp = f.options.timestamp});
  return Built{std::move(pdu), control, pgn, total_bytes, total_packets, max_packets, num_tx_ok,
               next_packet, reason, originator, responder};
}

TP_CM TP_CM::rts(int originator, int responder, uint32_t pgn, int total_bytes, int total_packets,
                 int max_packets, const TP_Options& options) {
  return TP_CM(Fields{.originator = originator, .responder = responder,
                      .control = static_cast<int64_t>(TP_CMControlByte::RTS), .packetized_pgn = pgn,
                      .total_bytes = total_bytes, .total_packets = total_packets,
                      .max_packets = max_packets, .options = options});
}

// originator is the session's originator, which is the CTS's destination; build() makes the
// responder the source.
TP_CM TP_CM::cts(int originator, int responder, uint32_t pgn, int num_tx_ok, int next_packet,
                 const TP_Options& options) {
  return TP_CM(Fields{.originator = originator, .responder = responder,
                      .control = static_cast<int64_t>(TP_CMControlByte::CTS), .packetized_pgn = pgn,
                      .num_tx_ok = num_tx_ok, .next_packet = next_packet, .options = options});
}

TP_CM TP_CM::eom_ack(int originator, int responder, uint32_t pgn, int total_bytes, int total_packets,
                     const TP_Options& options) {
  return TP_CM(Fields{.originator = originator, .responder = responder,
                      .control = static_cast<int64_t>(TP_CMControlByte::EOM_ACK), .packetized_pgn = pgn,
                      .total_bytes = total_bytes, .total_packets = total_packets, .options = options});
}

// A BAM always goes to the global address, which build() lets through without the 0-250 check.
TP_CM TP_CM::bam(int originator, uint32_t pgn, int total_bytes, int total_packets, const TP_Options& options) {
  return TP_CM(Fields{.originator = originator, .responder = J1939_ADDR_GLOBAL,
                      .control = static_cast<int64_t>(TP_CMControlByte::BAM), .packetized_pgn = pgn,
                      .total_bytes = total_bytes, .total_packets = total_packets, .options = options});
}

// aborter picks the direction: ORIGINATOR sends from originator to responder, RESPONDER the
// reverse.
TP_CM TP_CM::abort(int originator, int responder, uint32_t pgn, TP_CMAbortReason reason, TP_CMSide aborter,
                   const TP_Options& options) {
  return TP_CM(Fields{.originator = originator, .responder = responder,
                      .control = static_cast<int64_t>(TP_CMControlByte::ABORT), .packetized_pgn = pgn,
                      .abort_reason = static_cast<int64_t>(reason), .aborter = aborter,
                      .options = options});
}

TP_CM TP_CM::from_pdu(const PDU& pdu) {
  if (pdu.pf() != J1939_PF_TP_CM)
    throw ValueError("Cannot convert PDU with PF=" + std::to_string(pdu.pf()) + " to TP_CM");
  const auto d = pdu.data();
  // A received TP.CM must be exactly 8 bytes; any other length is refused before any byte is read.
  if (d.size() != 8) throw ValueError("Incorrect length for TP_CM");
  if (!is_control(d[0])) throw ValueError("Invalid control byte");
  // Only the frame's layout is read here; the ranges are checked when build() runs on these
  // Fields.
  Fields f{.control = d[0],
           .packetized_pgn = d[5] | d[6] << 8 | d[7] << 16,
           .options = {.priority = pdu.priority(), .is_rx = pdu.is_rx(), .timestamp = pdu.timestamp()}};
  const auto control = static_cast<TP_CMControlByte>(d[0]);
  // Originator and responder from source and destination, by who sends each control.
  f.originator = pdu.sa();
  f.responder = pdu.ps();
  switch (control) {
    case TP_CMControlByte::RTS:
    case TP_CMControlByte::BAM:
    case TP_CMControlByte::EOM_ACK:
      f.total_bytes = d[1] | d[2] << 8;
      f.total_packets = d[3];
      if (control == TP_CMControlByte::RTS) f.max_packets = d[4];
      // An EOM_ACK came from the responder, so swapping gives the session's names; build() swaps
      // back and leaves SA and PS as received.
      if (control == TP_CMControlByte::EOM_ACK) std::swap(f.originator, f.responder);
      break;
    case TP_CMControlByte::CTS:
      f.num_tx_ok = d[1];
      f.next_packet = d[2];
      // Same as for EOM_ACK: the CTS source is the responder.
      std::swap(f.originator, f.responder);
      break;
    case TP_CMControlByte::ABORT:
      // Tested here so an unlisted reason fails before build(); a reason of 0 passes this test and
      // then fails build()'s 1-255 range.
      if (!is_abort_reason(d[1])) throw ValueError("Invalid abort reason");
      f.abort_reason = d[1];
      f.aborter = TP_CMSide::ORIGINATOR;  // source stays the source, see the header
      break;
  }
  return TP_CM(f);
}

}  // namespace corvel::j1939
