#include "j1939/memaccess/dm15.h"

#include <array>
#include <string>

#include "j1939/memaccess/range_check.h"

namespace corvel::j1939 {

namespace {

using detail::in_range;

bool is_status(int64_t s) { return s == 0 || s == 1 || s == 4 || s == 5; }

PDU build(const DM15::Fields& f) {
  const int64_t tool = in_range("tool_address", f.tool_address, 0, 255);
  const int64_t device = in_range("device_address", f.device_address, 0, 255);
  const auto status = static_cast<int64_t>(f.status);
  if (!is_status(status)) throw ValueError("Invalid DM15 status " + std::to_string(status));
  const auto length = in_range("length", f.length, 0, 2047);
  const auto error = in_range("error_indicator", f.error_indicator, 0, 0xFFFFFF);
  const auto edcp = in_range("edcp_extension", f.edcp_extension, 0, 255);
  const auto seed = in_range("seed", f.seed, 0, 65535);
  const std::array<uint8_t, 8> d{static_cast<uint8_t>(length),
                                 static_cast<uint8_t>((length >> 8) << 5 | status << 1 | 1),
                                 static_cast<uint8_t>(error),
                                 static_cast<uint8_t>(error >> 8),
                                 static_cast<uint8_t>(error >> 16),
                                 static_cast<uint8_t>(edcp),
                                 static_cast<uint8_t>(seed),
                                 static_cast<uint8_t>(seed >> 8)};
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
  switch (static_cast<DM15ErrorIndicator>(value)) {
    case DM15ErrorIndicator::NO_ERROR: case DM15ErrorIndicator::NOT_IDENTIFIED:
    case DM15ErrorIndicator::BUSY: case DM15ErrorIndicator::PROCESS_ERASE:
    case DM15ErrorIndicator::PROCESS_READ: case DM15ErrorIndicator::PROCESS_WRITE:
    case DM15ErrorIndicator::PROCESS_STATUS: case DM15ErrorIndicator::PROCESS_BOOT_LOAD:
    case DM15ErrorIndicator::PROCESS_EDCP: case DM15ErrorIndicator::PROCESS_UNSPECIFIED:
    case DM15ErrorIndicator::EDC_NOT_CORRECT: case DM15ErrorIndicator::BAD_WRITE_RAM:
    case DM15ErrorIndicator::BAD_WRITE_FLASH: case DM15ErrorIndicator::BAD_WRITE_PROM:
    case DM15ErrorIndicator::INTERNAL: case DM15ErrorIndicator::ADDRESS_DATA_GENERAL:
    case DM15ErrorIndicator::ADDRESS_ALIGN: case DM15ErrorIndicator::ADDRESS_LENGTH:
    case DM15ErrorIndicator::ADDRESS_NOMEM: case DM15ErrorIndicator::ADDRESS_ERASE_DATA:
    case DM15ErrorIndicator::ADDRESS_ERASE_PROGRAM: case DM15ErrorIndicator::ADDRESS_BOOT_TRANSFER:
    case DM15ErrorIndicator::ADDRESS_BOOT_NOEXEC: case DM15ErrorIndicator::ADDRESS_BOOT_ALIGN:
    case DM15ErrorIndicator::ADDRESS_DATA_RANGE: case DM15ErrorIndicator::DATA_NAME:
    case DM15ErrorIndicator::SECURITY_GENERAL: case DM15ErrorIndicator::SECURITY_INVALID_PASSWORD:
    case DM15ErrorIndicator::SECURITY_INVALID_USERLEVEL: case DM15ErrorIndicator::SECURITY_INVALID_KEY:
    case DM15ErrorIndicator::SECURITY_NOT_DIAGNOSTIC: case DM15ErrorIndicator::SECURITY_NOT_ENG_DEV:
    case DM15ErrorIndicator::SECURITY_ENGINE_RUNNING: case DM15ErrorIndicator::SECURITY_VEHICLE_MOVING:
    case DM15ErrorIndicator::ABORT: case DM15ErrorIndicator::ABORT_TOO_MANY_RETRIES:
    case DM15ErrorIndicator::TIMEOUT: case DM15ErrorIndicator::TP_NOT_INIT:
    case DM15ErrorIndicator::TP_NOT_COMPLETE: case DM15ErrorIndicator::NO_INFO:
      return static_cast<DM15ErrorIndicator>(value);
  }
  return DM15ErrorIndicator::NOT_IDENTIFIED;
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
