#pragma once
// TP.CM, the connection-management message of the J1939 transport protocol (RTS, CTS, EOM_ACK, BAM,
// abort), as a kind of PDU: PF 236, the destination in PS, 8 data bytes, numbers least significant
// byte first, the transported PGN in bytes 5-7.
//
// Built for sending from named values (ValueError "<name> must be in range <min>-<max>, not
// <value>" for the first bad one) or decoded from a received PDU with from_pdu(), which checks the
// same ranges; receive paths drop what fails.
//
// Roles by control: RTS and BAM go from the originator (SA) to the responder (PS, 255 for a BAM);
// CTS and EOM_ACK from the responder to the originator; an abort from the aborting party to the
// other. A decoded abort names its source as originator() and its destination as responder(): only
// the session table knows which side really opened the session.
#include <cstdint>
#include <optional>
#include <string>

#include "j1939/pdu.h"

namespace corvel::j1939 {

enum class TP_CMControlByte : uint8_t {
  RTS = 16,
  CTS = 17,
  EOM_ACK = 19,
  BAM = 32,
  ABORT = 255,
};

// Byte 1 of an abort, and the reason with which a session ends.
enum class TP_CMAbortReason : uint8_t {
  OK = 0,                      // session completed (never sent)
  BUSY = 1,                    // already in a session, cannot support another
  NO_RESOURCES = 2,            // resources needed elsewhere
  TIMEOUT = 3,                 // a timeout occurred
  CTS_RX_DURING_TRANSFER = 4,  // CTS received while data was being transferred
  MAX_RETRIES = 5,             // retransmission limit reached
  UNKNOWN = 254,               // session closed from the aborted state (never sent)
  NOT_AVAILABLE = 255,         // no reason; also what a TP.CM that is not an abort reports
};

// Which party sends an abort.
enum class TP_CMSide : uint8_t { ORIGINATOR, RESPONDER };

// Priority, direction and time of a transport message built for sending.
struct TP_Options {
  Priority priority = Priority::LOWEST;
  bool is_rx = false;
  std::optional<Timestamp> timestamp;  // now when absent
};

class TP_CM : public PDU {
 public:
  // Every value a control may use; the ones it does not use are ignored, a missing one it uses
  // fails like an out-of-range one.
  struct Fields {
    int64_t originator = 0;
    int64_t responder = 0;
    int64_t control = 0;
    int64_t packetized_pgn = 0;
    std::optional<int64_t> total_bytes;
    std::optional<int64_t> total_packets;
    std::optional<int64_t> max_packets;
    std::optional<int64_t> num_tx_ok;
    std::optional<int64_t> next_packet;
    std::optional<int64_t> abort_reason;
    TP_CMSide aborter = TP_CMSide::RESPONDER;
    TP_Options options;
  };

  explicit TP_CM(const Fields& fields);

  static TP_CM rts(int originator, int responder, uint32_t pgn, int total_bytes, int total_packets,
                   int max_packets, const TP_Options& options = {});
  static TP_CM cts(int originator, int responder, uint32_t pgn, int num_tx_ok, int next_packet,
                   const TP_Options& options = {});
  static TP_CM eom_ack(int originator, int responder, uint32_t pgn, int total_bytes, int total_packets,
                       const TP_Options& options = {});
  static TP_CM bam(int originator, uint32_t pgn, int total_bytes, int total_packets,
                   const TP_Options& options = {});
  static TP_CM abort(int originator, int responder, uint32_t pgn, TP_CMAbortReason reason,
                     TP_CMSide aborter, const TP_Options& options = {});

  // Decodes a received TP.CM; priority, direction and time come from the PDU.
  static TP_CM from_pdu(const PDU& pdu);

  TP_CMControlByte control() const { return m_control; }
  uint32_t packetized_pgn() const { return m_packetized_pgn; }
  std::optional<int> total_bytes() const { return m_total_bytes; }      // RTS, EOM_ACK, BAM
  std::optional<int> total_packets() const { return m_total_packets; }  // RTS, EOM_ACK, BAM
  std::optional<int> max_packets() const { return m_max_packets; }      // RTS
  std::optional<int> num_tx_ok() const { return m_num_tx_ok; }          // CTS
  std::optional<int> next_packet() const { return m_next_packet; }      // CTS
  TP_CMAbortReason abort_reason() const { return m_abort_reason; }      // NOT_AVAILABLE unless abort
  int originator() const { return m_originator; }
  int responder() const { return m_responder; }

 private:
  struct Built;
  explicit TP_CM(Built&& built);
  static Built build(const Fields& fields);

  TP_CMControlByte m_control;
  uint32_t m_packetized_pgn;
  std::optional<int> m_total_bytes;
  std::optional<int> m_total_packets;
  std::optional<int> m_max_packets;
  std::optional<int> m_num_tx_ok;
  std::optional<int> m_next_packet;
  TP_CMAbortReason m_abort_reason;
  int m_originator;
  int m_responder;
};

// The text of a range failure: "<name> must be in range <min>-<max>, not <value>".
std::string range_message(const char* name, int64_t min, int64_t max, std::optional<int64_t> value);

}  // namespace corvel::j1939
