/*
 * Encodes and decodes DM15 responses. build checks the fields and packs them into a PDU, and the
 * public constructor hands that PDU to a private one that stores the fields. from_pdu decodes a
 * received PDU into fields. The raw 24-bit error code is stored as received and is mapped to a
 * named indicator by dm15_error_indicator only when asked.
 */
#include "j1939/memaccess/dm15.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "j1939/memaccess/range_check.h"

namespace corvel::j1939 {

namespace {

using detail::in_range;

// These are the four values of DM15Status; 2, 3, 6 and 7 fit the 3-bit field but are rejected.
bool is_status(int64_t s) {
  return s == 0 || s == 1 || s == 4 || s == 5;
}

PDU build(const DM15::Fields& f) {
  const int64_t tool = in_range("tool_address", f.tool_address, 0, 255);
  const int64_t device = in_range("device_address", f.device_address, 0, 255);
  const auto status = static_cast<int64_t>(f.status);
  // The status is checked after the addresses and before the length, with its own text instead of
  // the common range text.
  if (!is_status(status)) throw ValueError("Invalid DM15 status " + std::to_string(status));
  const auto length = in_range("length", f.length, 0, 2047);
  const auto error = in_range("error_indicator", f.error_indicator, 0, 0xFFFFFF);
  const auto edcp = in_range("edcp_extension", f.edcp_extension, 0, 255);
  const auto seed = in_range("seed", f.seed, 0, 65535);
  // Bit 4 of byte 1 stays 0: status OPERATION_COMPLETED (4) with length 2047 gives byte 0 = 0xFF
  // and byte 1 = 0xE0 | 0x08 | 0x01 = 0xE9.
  const std::array<uint8_t, 8> d{
      static_cast<uint8_t>(length),      static_cast<uint8_t>((length >> 8) << 5 | status << 1 | 1),
      static_cast<uint8_t>(error),       static_cast<uint8_t>(error >> 8),
      static_cast<uint8_t>(error >> 16), static_cast<uint8_t>(edcp),
      static_cast<uint8_t>(seed),        static_cast<uint8_t>(seed >> 8)};
  // This is the reverse of DM14: the device is the source and the tool sits in PS.
  return PDU(PDU::Fields{.data = d,
                         .sa = static_cast<int>(device),
                         .pf = J1939_PF_DM15,
                         .ps = static_cast<int>(tool),
                         .priority = f.priority,
                         .is_rx = f.is_rx,
                         .timestamp = f.timestamp});
}

}  // namespace

DM15ErrorIndicator dm15_error_indicator(uint32_t value) {
  using enum DM15ErrorIndicator;
  // Every listed indicator, in ascending order.
  // clang-format off
  static constexpr DM15ErrorIndicator known[] = {
      NO_ERROR, NOT_IDENTIFIED, BUSY, PROCESS_ERASE, PROCESS_READ, PROCESS_WRITE, PROCESS_STATUS,
      PROCESS_BOOT_LOAD, PROCESS_EDCP, PROCESS_UNSPECIFIED, EDC_NOT_CORRECT, BAD_WRITE_RAM,
      BAD_WRITE_FLASH, BAD_WRITE_PROM, INTERNAL, ADDRESS_DATA_GENERAL, ADDRESS_ALIGN, ADDRESS_LENGTH,
      ADDRESS_NOMEM, ADDRESS_ERASE_DATA, ADDRESS_ERASE_PROGRAM, ADDRESS_BOOT_TRANSFER,
      ADDRESS_BOOT_NOEXEC, ADDRESS_BOOT_ALIGN, ADDRESS_DATA_RANGE, DATA_NAME, SECURITY_GENERAL,
      SECURITY_INVALID_PASSWORD, SECURITY_INVALID_USERLEVEL, SECURITY_INVALID_KEY,
      SECURITY_NOT_DIAGNOSTIC, SECURITY_NOT_ENG_DEV, SECURITY_ENGINE_RUNNING,
      SECURITY_VEHICLE_MOVING, ABORT, ABORT_TOO_MANY_RETRIES, TIMEOUT, TP_NOT_INIT, TP_NOT_COMPLETE,
      NO_INFO};
  // clang-format on
  static_assert(std::is_sorted(std::begin(known), std::end(known)));
  // binary_search needs the list sorted, which the static_assert enforces at compile time; a value
  // such as 3, or anything above 0xFFFFFF, is not found and maps to NOT_IDENTIFIED.
  const auto indicator = static_cast<DM15ErrorIndicator>(value);
  return std::binary_search(std::begin(known), std::end(known), indicator) ? indicator
                                                                           : NOT_IDENTIFIED;
}

DM15::DM15(const Fields& fields) : DM15(build(fields), fields) {}

DM15::DM15(const PDU& pdu, const Fields& f)
    : PDU(pdu),
      m_status(f.status),
      m_length(static_cast<int>(f.length)),
      m_error_code(static_cast<uint32_t>(f.error_indicator)),
      m_edcp_extension(static_cast<int>(f.edcp_extension)),
      m_seed(static_cast<int>(f.seed)) {}

DM15 DM15::from_pdu(const PDU& pdu) {
  if (pdu.pf() != J1939_PF_DM15)
    throw ValueError("Cannot convert PDU with PF=" + std::to_string(pdu.pf()) + " to DM15");
  const auto d = pdu.data();
  if (d.size() != 8) throw ValueError("Incorrect length for DM15");
  const int status = (d[1] >> 1) & 7;
  // This check keeps the cast below from producing a DM15Status with no named value; bits 0 and 4
  // of byte 1 are not checked.
  if (!is_status(status)) throw ValueError("Invalid DM15 status " + std::to_string(status));
  const Fields f{.tool_address = pdu.ps(),
                 .device_address = pdu.sa(),
                 .status = static_cast<DM15Status>(status),
                 .length = d[0] | (d[1] >> 5) << 8,
                 .error_indicator = d[2] | d[3] << 8 | d[4] << 16,
                 .edcp_extension = d[5],
                 .seed = d[6] | d[7] << 8,
                 .priority = pdu.priority(),
                 .is_rx = pdu.is_rx(),
                 .timestamp = pdu.timestamp()};
  return DM15(pdu, f);
}

}  // namespace corvel::j1939
