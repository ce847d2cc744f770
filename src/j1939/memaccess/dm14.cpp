/*
 * Encodes and decodes DM14 requests. The public constructor runs build, which range-checks every
 * field and packs the eight data bytes into a PDU, then hands both to the private constructor that
 * stores the fields. from_pdu decodes the fields from a received PDU and calls the same private
 * constructor, keeping the PDU as it came.
 */
#include "j1939/memaccess/dm14.h"

#include <array>
#include <string>

#include "j1939/memaccess/range_check.h"

namespace corvel::j1939 {

namespace {

using detail::in_range;

// The fields are checked in this order, so the first one out of range names the error.
PDU build(const DM14::Fields& f) {
  const int64_t device = in_range("device_address", f.device_address, 0, 255);
  const int64_t tool = in_range("tool_address", f.tool_address, 0, 255);
  const auto command = in_range("command", static_cast<int64_t>(f.command), 0, 7);
  const auto pointer = static_cast<uint32_t>(in_range("pointer", f.pointer, 0, 16777215));
  const auto extension = in_range("pointer_extension", f.pointer_extension, 0, 255);
  const auto length = in_range("length", f.length, 0, 2047);
  const auto key = in_range("key", f.key, 0, 65535);
  // Byte 1 packs length bits 8-10, the pointer type and the command: length 300 (0x12C), spatial,
  // READ gives byte 0 = 0x2C and byte 1 = 0x20 | 0x10 | 0x02 | 0x01 = 0x33.
  const std::array<uint8_t, 8> d{
      static_cast<uint8_t>(length),
      static_cast<uint8_t>((length >> 8) << 5 |
                           (f.pointer_type == PointerType::SPATIAL ? 0x10 : 0) | command << 1 | 1),
      static_cast<uint8_t>(pointer),
      static_cast<uint8_t>(pointer >> 8),
      static_cast<uint8_t>(pointer >> 16),
      static_cast<uint8_t>(extension),
      static_cast<uint8_t>(key),
      static_cast<uint8_t>(key >> 8)};
  // The tool is the source and the device is the destination in PS.
  return PDU(PDU::Fields{.data = d,
                         .sa = static_cast<int>(tool),
                         .pf = J1939_PF_DM14,
                         .ps = static_cast<int>(device),
                         .priority = f.priority,
                         .is_rx = f.is_rx,
                         .timestamp = f.timestamp});
}

}  // namespace

PointerType pointer_type_from_text(std::string_view text) {
  if (text == "spatial") return PointerType::SPATIAL;
  if (text == "memory") return PointerType::MEMORY;
  throw ValueError("pointer_type must be 'memory' or 'spatial'");
}

// build runs before any member is set, so the casts in the private constructor only see checked
// values.
DM14::DM14(const Fields& fields) : DM14(build(fields), fields) {}

DM14::DM14(const PDU& pdu, const Fields& f)
    : PDU(pdu),
      m_command(f.command),
      m_pointer(static_cast<uint32_t>(f.pointer)),
      m_pointer_extension(static_cast<int>(f.pointer_extension)),
      m_length(static_cast<int>(f.length)),
      m_pointer_type(f.pointer_type),
      m_key(static_cast<int>(f.key)) {}

DM14 DM14::from_pdu(const PDU& pdu) {
  if (pdu.pf() != J1939_PF_DM14)
    throw ValueError("Cannot convert PDU with PF=" + std::to_string(pdu.pf()) + " to DM14");
  const auto d = pdu.data();
  if (d.size() != 8) throw ValueError("Incorrect length for DM14");
  // No range checks are needed here: each decoded value is limited by its bit width to its field's
  // range.
  const Fields f{.device_address = pdu.ps(),
                 .tool_address = pdu.sa(),
                 .command = static_cast<DM14Command>((d[1] >> 1) & 7),
                 .pointer = d[2] | d[3] << 8 | d[4] << 16,
                 .pointer_extension = d[5],
                 .length = d[0] | (d[1] >> 5) << 8,
                 .pointer_type = (d[1] & 0x10) ? PointerType::SPATIAL : PointerType::MEMORY,
                 .key = d[6] | d[7] << 8,
                 .priority = pdu.priority(),
                 .is_rx = pdu.is_rx(),
                 .timestamp = pdu.timestamp()};
  // The received PDU stays as it came (bit 0 of byte 1 is not checked).
  return DM14(pdu, f);
}

}  // namespace corvel::j1939
