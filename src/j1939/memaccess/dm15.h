#pragma once
// DM15, the memory-access response from a device to a tool, as a kind of PDU: PF 216, the tool in
// PS, the device as source, 8 data bytes.
//
//   byte 0     length bits 0-7
//   byte 1     bits 5-7 length bits 8-10, bit 4 = 0, bits 1-3 status, bit 0 = 1
//   bytes 2-4  error indicator, least significant first     byte 5  EDCP extension
//   bytes 6-7  seed, least significant first (65535: no seed)
//
// Built from named values (ValueError "<name> must be in range <min>-<max>, not <value>") or
// decoded from a received PDU with from_pdu(); a status outside DM15Status does not decode.
#include <cstdint>
#include <optional>

#include "j1939/pdu.h"

namespace corvel::j1939 {

enum class DM15Status : uint8_t {
  PROCEED = 0,
  BUSY = 1,
  OPERATION_COMPLETED = 4,
  OPERATION_FAILED = 5,
};

// The 24-bit error indicator of a DM15.
enum class DM15ErrorIndicator : uint32_t {
  NO_ERROR = 0,
  NOT_IDENTIFIED = 1,
  BUSY = 2,
  PROCESS_ERASE = 0x10,
  PROCESS_READ = 0x11,
  PROCESS_WRITE = 0x12,
  PROCESS_STATUS = 0x13,
  PROCESS_BOOT_LOAD = 0x16,
  PROCESS_EDCP = 0x17,
  PROCESS_UNSPECIFIED = 0x1F,
  EDC_NOT_CORRECT = 0x20,
  BAD_WRITE_RAM = 0x21,
  BAD_WRITE_FLASH = 0x22,
  BAD_WRITE_PROM = 0x23,
  INTERNAL = 0x24,
  ADDRESS_DATA_GENERAL = 0x100,
  ADDRESS_ALIGN = 0x101,
  ADDRESS_LENGTH = 0x102,
  ADDRESS_NOMEM = 0x103,
  ADDRESS_ERASE_DATA = 0x104,
  ADDRESS_ERASE_PROGRAM = 0x105,
  ADDRESS_BOOT_TRANSFER = 0x106,
  ADDRESS_BOOT_NOEXEC = 0x107,
  ADDRESS_BOOT_ALIGN = 0x108,
  ADDRESS_DATA_RANGE = 0x109,
  DATA_NAME = 0x10A,
  SECURITY_GENERAL = 0x1000,
  SECURITY_INVALID_PASSWORD = 0x1001,
  SECURITY_INVALID_USERLEVEL = 0x1002,
  SECURITY_INVALID_KEY = 0x1003,
  SECURITY_NOT_DIAGNOSTIC = 0x1004,
  SECURITY_NOT_ENG_DEV = 0x1005,
  SECURITY_ENGINE_RUNNING = 0x1006,
  SECURITY_VEHICLE_MOVING = 0x1007,
  ABORT = 0x10000,
  ABORT_TOO_MANY_RETRIES = 0x10001,
  TIMEOUT = 0x10002,
  TP_NOT_INIT = 0x10003,
  TP_NOT_COMPLETE = 0x10004,
  NO_INFO = 0xFFFFFF,
};

// The indicator a 24-bit value stands for; NOT_IDENTIFIED for a value not listed.
DM15ErrorIndicator dm15_error_indicator(uint32_t value);

class DM15 : public PDU {
 public:
  struct Fields {
    int64_t tool_address = 0;
    int64_t device_address = 0;
    DM15Status status = DM15Status::PROCEED;
    int64_t length = 0;                                                           // 0-2047
    int64_t error_indicator = static_cast<int64_t>(DM15ErrorIndicator::NO_INFO);  // 24 bits
    int64_t edcp_extension = 0xFF;
    int64_t seed = 65535;
    Priority priority = Priority::LOWER;
    bool is_rx = false;
    std::optional<Timestamp> timestamp;  // now when absent
  };

  explicit DM15(const Fields& fields);

  // Throws ValueError "Cannot convert PDU with PF=<pf> to DM15", "Incorrect length for DM15" or
  // "Invalid DM15 status <value>".
  static DM15 from_pdu(const PDU& pdu);

  DM15Status status() const { return m_status; }
  int length() const { return m_length; }
  DM15ErrorIndicator error_indicator() const { return dm15_error_indicator(m_error_code); }
  uint32_t error_code() const { return m_error_code; }  // the raw 24 bits
  int edcp_extension() const { return m_edcp_extension; }
  int seed() const { return m_seed; }
  int device_address() const { return sa(); }
  int tool_address() const { return ps(); }

 private:
  DM15(const PDU& pdu, const Fields& fields);

  DM15Status m_status;
  int m_length;
  uint32_t m_error_code;
  int m_edcp_extension;
  int m_seed;
};

}  // namespace corvel::j1939
