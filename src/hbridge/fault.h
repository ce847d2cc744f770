#pragma once
// The module's fault vocabulary (fault codes and failure modes, whose names are also the labels of
// the active-fault signals in its CAN database) and the 16-byte fault record of its fault
// history. A record decodes to the composed text the configuration grid shows, e.g.
// "FC_SYS_VSUPPLY;FM_VOLTAGE_WARN_HIGH;3;2;1.0;3735928559".
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvel::hbridge {

// General category of a fault; the upper two bits group the codes (0x40 system, 0x80
// input/output, 0xC0 communication).
enum class FaultCode : uint8_t {
  FC_NONE = 0,
  FC_SYS_POST_FAILED = 0x41,
  FC_SYS_PORTID = 0x42,
  FC_SYS_CONFIG = 0x43,
  FC_SYS_VSUPPLY = 0x44,
  FC_SYS_VINTERNAL = 0x45,
  FC_SYS_CAN = 0x46,
  FC_SYS_HOLD = 0x47,
  FC_SYS_TEMP = 0x48,
  FC_SYS_OS_FAULT = 0x49,
  FC_SYS_HW_FAULT = 0x4A,
  FC_IO_INPUT_FAULT = 0x81,
  FC_IO_OUTPUT_FAULT = 0x82,
  FC_COMM_PROTOCOL = 0xC1,
  FC_COMM_ADDR = 0xC2,
  FC_COMM_CONTROL = 0xC3,
};

// Nature of a failure.
enum class FailureMode : uint8_t {
  FM_NONE = 0, FM_EXISTS, FM_DATA_WARN_HIGH, FM_DATA_WARN_LOW, FM_DATA_CRITICAL_HIGH,
  FM_DATA_CRITICAL_LOW, FM_DATA_INTERMITTENT, FM_DATA_INVALID, FM_DATA_INTEGRITY,
  FM_VOLTAGE_WARN_HIGH, FM_VOLTAGE_WARN_LOW, FM_VOLTAGE_CRITICAL_HIGH, FM_VOLTAGE_CRITICAL_LOW,
  FM_CURRENT_WARN_HIGH, FM_CURRENT_WARN_LOW, FM_CURRENT_CRITICAL_HIGH, FM_CURRENT_CRITICAL_LOW,
  FM_TEMPERATURE_WARN_HIGH, FM_TEMPERATURE_WARN_LOW, FM_TEMPERATURE_CRITICAL_HIGH,
  FM_TEMPERATURE_CRITICAL_LOW, FM_ABNORMAL_FREQ, FM_COMM_INTERNAL, FM_COMM_EXTERNAL, FM_SECURITY,
  FM_TIMEOUT, FM_NO_RESOURCE, FM_WATCHDOG,
  FM_UNKNOWN = 255,
};

// Names of known values; nothing for a byte outside the table.
std::optional<std::string_view> fault_code_name(uint8_t value);
std::optional<std::string_view> failure_mode_name(uint8_t value);
std::string_view fault_code_name(FaultCode code);
std::string_view failure_mode_name(FailureMode mode);
std::optional<FaultCode> fault_code_from_name(std::string_view name);
std::optional<FailureMode> failure_mode_from_name(std::string_view name);
// Every code and mode in table order, for enumeration lists.
std::span<const FaultCode> all_fault_codes();
std::span<const FailureMode> all_failure_modes();

// One entry of the fault history: 16 bytes, little-endian.
class FaultRecord {
public:
  static constexpr size_t size = 16;

  // Throws FaultRecordError unless `bytes` holds exactly 16 bytes.
  explicit FaultRecord(std::span<const uint8_t> bytes);
  // The record from the object's bytes as lower- or upper-case hexadecimal text (blanks between
  // bytes allowed), as a memory read delivers them; nothing when the text is not hexadecimal or
  // not 16 bytes long.
  static std::optional<FaultRecord> from_hex(std::string_view text);

  uint8_t code_value() const { return m_bytes[0]; }
  uint8_t mode_value() const { return m_bytes[1]; }
  uint16_t count() const;
  uint32_t instance() const;
  uint32_t seconds() const;   // hour meter when the fault last occurred
  double hours() const { return seconds() / 3600.0; }
  uint32_t data() const;      // fault-specific data captured with the fault
  const std::array<uint8_t, size>& bytes() const { return m_bytes; }

  // The code's name, or its decimal value when the table has no such code; likewise the mode.
  std::string code_text() const;
  std::string mode_text() const;
  // Whether a fault is recorded at all; the grid expands active records and collapses empty ones.
  bool is_active() const { return m_bytes[0] != 0; }
  // Code, mode, count, instance, hours (shortest decimal form, at least one decimal) and data,
  // joined by ";".
  std::string composed_text() const;
  // The record as lower-case hexadecimal text without separators.
  std::string raw_hex() const;

private:
  std::array<uint8_t, size> m_bytes{};
};

}  // namespace corvel::hbridge
