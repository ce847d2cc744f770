/*
 * Maps fault-code and failure-mode bytes to and from their names through two constant tables, and
 * decodes the 16-byte fault record into its fields and texts. Code names sit in a table of
 * value–name pairs that is scanned linearly, because the code values are sparse. Mode names sit in
 * an array indexed by value, because modes 0 to 27 are consecutive; FM_UNKNOWN (255) is handled
 * separately. The enum overloads fall back to "?" for a value missing from the tables, whereas the
 * record's text methods fall back to the decimal byte. Record fields are read little-endian at
 * fixed offsets: code 0, mode 1, count 2–3, instance 4–7, seconds 8–11, data 12–15.
 */
#include "hbridge/fault.h"

#include <algorithm>

#include <fmt/format.h>

#include "hbridge/errors.h"
#include "hbridge/text_format.h"

namespace corvel::hbridge {

namespace {

struct CodeName {
  FaultCode code;
  std::string_view name;
};
// all_fault_codes reports codes in this order. Lookups in both directions scan the table from the
// top, so if a value or name appeared twice, the first entry would win.
constexpr CodeName code_names[] = {
    {FaultCode::FC_NONE, "FC_NONE"},
    {FaultCode::FC_SYS_POST_FAILED, "FC_SYS_POST_FAILED"},
    {FaultCode::FC_SYS_PORTID, "FC_SYS_PORTID"},
    {FaultCode::FC_SYS_CONFIG, "FC_SYS_CONFIG"},
    {FaultCode::FC_SYS_VSUPPLY, "FC_SYS_VSUPPLY"},
    {FaultCode::FC_SYS_VINTERNAL, "FC_SYS_VINTERNAL"},
    {FaultCode::FC_SYS_CAN, "FC_SYS_CAN"},
    {FaultCode::FC_SYS_HOLD, "FC_SYS_HOLD"},
    {FaultCode::FC_SYS_TEMP, "FC_SYS_TEMP"},
    {FaultCode::FC_SYS_OS_FAULT, "FC_SYS_OS_FAULT"},
    {FaultCode::FC_SYS_HW_FAULT, "FC_SYS_HW_FAULT"},
    {FaultCode::FC_IO_INPUT_FAULT, "FC_IO_INPUT_FAULT"},
    {FaultCode::FC_IO_OUTPUT_FAULT, "FC_IO_OUTPUT_FAULT"},
    {FaultCode::FC_COMM_PROTOCOL, "FC_COMM_PROTOCOL"},
    {FaultCode::FC_COMM_ADDR, "FC_COMM_ADDR"},
    {FaultCode::FC_COMM_CONTROL, "FC_COMM_CONTROL"},
};

// Failure modes 0 to 27 are consecutive; FM_UNKNOWN (255) comes last.
constexpr std::string_view mode_names[] = {
    "FM_NONE", "FM_EXISTS", "FM_DATA_WARN_HIGH", "FM_DATA_WARN_LOW", "FM_DATA_CRITICAL_HIGH",
    "FM_DATA_CRITICAL_LOW", "FM_DATA_INTERMITTENT", "FM_DATA_INVALID", "FM_DATA_INTEGRITY",
    "FM_VOLTAGE_WARN_HIGH", "FM_VOLTAGE_WARN_LOW", "FM_VOLTAGE_CRITICAL_HIGH", "FM_VOLTAGE_CRITICAL_LOW",
    "FM_CURRENT_WARN_HIGH", "FM_CURRENT_WARN_LOW", "FM_CURRENT_CRITICAL_HIGH", "FM_CURRENT_CRITICAL_LOW",
    "FM_TEMPERATURE_WARN_HIGH", "FM_TEMPERATURE_WARN_LOW", "FM_TEMPERATURE_CRITICAL_HIGH",
    "FM_TEMPERATURE_CRITICAL_LOW", "FM_ABNORMAL_FREQ", "FM_COMM_INTERNAL", "FM_COMM_EXTERNAL",
    "FM_SECURITY", "FM_TIMEOUT", "FM_NO_RESOURCE", "FM_WATCHDOG"};
// 28 names, so any byte below 28 indexes mode_names directly.
constexpr size_t mode_count = std::size(mode_names);

// Builds the code list at compile time, in table order, so that all_fault_codes can return a span
// over static storage.
constexpr auto make_codes() {
  std::array<FaultCode, std::size(code_names)> codes{};
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = code_names[i].code;
  return codes;
}
// One slot longer than mode_names: slots 0–27 hold the consecutive modes and the last slot holds
// FM_UNKNOWN, so enumeration ends with 255.
constexpr auto make_modes() {
  std::array<FailureMode, mode_count + 1> modes{};
  for (size_t i = 0; i < mode_count; ++i) modes[i] = static_cast<FailureMode>(i);
  modes[mode_count] = FailureMode::FM_UNKNOWN;
  return modes;
}
// These arrays live at namespace scope for the whole program, so the spans handed out by
// all_fault_codes and all_failure_modes never dangle.
constexpr auto all_codes = make_codes();
constexpr auto all_modes = make_modes();

// Least significant byte first. Each byte is widened to uint32_t before shifting, so p[3] << 24 is
// not done on int, where it could reach the sign bit. Example: bytes EF BE AD DE give 0xDEADBEEF =
// 3735928559.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::string_view> fault_code_name(uint8_t value) {
  for (const auto& c : code_names)
    if (static_cast<uint8_t>(c.code) == value) return c.name;
  return std::nullopt;
}

std::optional<std::string_view> failure_mode_name(uint8_t value) {
  // Bytes 28 to 254 get no name; only 255 maps to FM_UNKNOWN.
  if (value < mode_count) return mode_names[value];
  if (value == static_cast<uint8_t>(FailureMode::FM_UNKNOWN)) return "FM_UNKNOWN";
  return std::nullopt;
}

std::string_view fault_code_name(FaultCode code) {
  // "?" only for an enum value that was cast from a byte absent from the table.
  return fault_code_name(static_cast<uint8_t>(code)).value_or("?");
}

std::string_view failure_mode_name(FailureMode mode) {
  return failure_mode_name(static_cast<uint8_t>(mode)).value_or("?");
}

std::optional<FaultCode> fault_code_from_name(std::string_view name) {
  for (const auto& c : code_names)
    if (c.name == name) return c.code;
  return std::nullopt;
}

std::optional<FailureMode> failure_mode_from_name(std::string_view name) {
  for (size_t i = 0; i < mode_count; ++i)
    if (mode_names[i] == name) return static_cast<FailureMode>(i);
  // FM_UNKNOWN is not in mode_names, so it is matched after the array scan.
  if (name == "FM_UNKNOWN") return FailureMode::FM_UNKNOWN;
  return std::nullopt;
}

std::span<const FaultCode> all_fault_codes() { return all_codes; }
std::span<const FailureMode> all_failure_modes() { return all_modes; }

FaultRecord::FaultRecord(std::span<const uint8_t> bytes) {
  // The size is checked before copying, so m_bytes can never be overrun or left partly filled.
  if (bytes.size() != size) throw FaultRecordError(fmt::format("a fault record has 16 bytes, not {}", bytes.size()));
  std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
}

std::optional<FaultRecord> FaultRecord::from_hex(std::string_view text) {
  auto bytes = parse_hex(text);
  // A wrong length returns nothing here instead of letting the constructor throw FaultRecordError.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return FaultRecord(*bytes);
}

// Two bytes, low byte first; e.g. 03 00 gives 3.
uint16_t FaultRecord::count() const { return static_cast<uint16_t>(m_bytes[2] | m_bytes[3] << 8); }
uint32_t FaultRecord::instance() const { return le32(&m_bytes[4]); }
uint32_t FaultRecord::seconds() const { return le32(&m_bytes[8]); }
uint32_t FaultRecord::data() const { return le32(&m_bytes[12]); }

std::string FaultRecord::code_text() const {
  if (auto name = fault_code_name(code_value())) return std::string(*name);
  return std::to_string(code_value());
}

std::string FaultRecord::mode_text() const {
  if (auto name = failure_mode_name(mode_value())) return std::string(*name);
  return std::to_string(mode_value());
}

// Example: code 0x44, mode 9, count 3, instance 2 and seconds 3600 (hours 1.0) give
// "FC_SYS_VSUPPLY;FM_VOLTAGE_WARN_HIGH;3;2;1.0;…", with the data word last.
std::string FaultRecord::composed_text() const {
  return fmt::format("{};{};{};{};{};{}", code_text(), mode_text(), count(), instance(),
                     format_shortest(hours()), data());
}

std::string FaultRecord::raw_hex() const { return to_hex(m_bytes); }

}  // namespace corvel::hbridge
