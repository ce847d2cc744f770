#pragma once
// DM14, the memory-access request from a tool to a device, as a kind of PDU: PF 217, the device in
// PS, the tool as source, 8 data bytes. Spatial addressing names an object by the 24-bit pointer
// and its space by the pointer extension; bytes 6-7 carry the key, or the user level before the
// device asked for a key.
//
//   byte 0     length bits 0-7
//   byte 1     bits 5-7 length bits 8-10, bit 4 pointer type (1 spatial), bits 1-3 command, bit 0 =
//   1 bytes 2-4  pointer, least significant first      byte 5  pointer extension bytes 6-7  key or
//   user level, least significant first
//
// Built from named values (ValueError "<name> must be in range <min>-<max>, not <value>") or
// decoded from a received PDU with from_pdu() (the tool's own frames, or a device simulator's
// input).
#include <cstdint>
#include <optional>
#include <string_view>

#include "j1939/pdu.h"

namespace corvel::j1939 {

enum class DM14Command : uint8_t {
  ERASE = 0,
  READ = 1,
  WRITE = 2,
  STATUS_REQUEST = 3,
  OPERATION_COMPLETE = 4,
  OPERATION_FAILED = 5,
  BOOT_LOAD = 6,
  EDCP_GENERATION = 7,
};

enum class PointerType : uint8_t { MEMORY = 0, SPATIAL = 1 };

// "memory" or "spatial"; anything else throws ValueError "pointer_type must be 'memory' or
// 'spatial'".
PointerType pointer_type_from_text(std::string_view text);

class DM14 : public PDU {
 public:
  struct Fields {
    int64_t device_address = 0;
    int64_t tool_address = 0;
    DM14Command command = DM14Command::READ;
    int64_t pointer = 0;
    int64_t pointer_extension = 0;
    int64_t length = 1;  // 0-2047
    PointerType pointer_type = PointerType::SPATIAL;
    int64_t key = 65535;  // key or user level
    Priority priority = Priority::LOWER;
    bool is_rx = false;
    std::optional<Timestamp> timestamp;  // now when absent
  };

  explicit DM14(const Fields& fields);

  // Throws ValueError "Cannot convert PDU with PF=<pf> to DM14" or "Incorrect length for DM14".
  static DM14 from_pdu(const PDU& pdu);

  DM14Command command() const { return m_command; }
  uint32_t pointer() const { return m_pointer; }
  int pointer_extension() const { return m_pointer_extension; }
  int length() const { return m_length; }
  PointerType pointer_type() const { return m_pointer_type; }
  int key() const { return m_key; }
  int device_address() const { return ps(); }
  int tool_address() const { return sa(); }

 private:
  DM14(const PDU& pdu, const Fields& fields);

  DM14Command m_command;
  uint32_t m_pointer;
  int m_pointer_extension;
  int m_length;
  PointerType m_pointer_type;
  int m_key;
};

}  // namespace corvel::j1939
