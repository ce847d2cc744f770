#pragma once
// Protocol constants shared by the whole J1939 subsystem and the 3-bit identifier priority.
// Everything here is a compile-time value; nothing has state.
#include <chrono>
#include <cstdint>

namespace corvel::j1939 {

inline constexpr int J1939_PF_TP_CM = 236;
inline constexpr int J1939_PF_TP_DT = 235;
inline constexpr int J1939_PF_ACKNOWLEDGE = 232;
inline constexpr int J1939_PF_REQUEST = 234;
inline constexpr int J1939_PF_ADDRESS_CLAIMED = 238;
inline constexpr uint32_t J1939_PGN_ADDRESS_CLAIMED = 60928;  // 0xEE00
inline constexpr int J1939_PF_PROPRIETARY_A = 239;
inline constexpr int J1939_PF_PROPRIETARY_B = 255;
inline constexpr int J1939_PF_START_STOP_BROADCAST = 223;
inline constexpr int J1939_PF_DM13 = J1939_PF_START_STOP_BROADCAST;
inline constexpr int J1939_PF_MEMORY_ACCESS_REQUEST = 217;
inline constexpr int J1939_PF_DM14 = J1939_PF_MEMORY_ACCESS_REQUEST;
inline constexpr int J1939_PF_MEMORY_ACCESS_RESPONSE = 216;
inline constexpr int J1939_PF_DM15 = J1939_PF_MEMORY_ACCESS_RESPONSE;
inline constexpr int J1939_PF_BINARY_DATA_TRANSFER = 215;
inline constexpr int J1939_PF_DM16 = J1939_PF_BINARY_DATA_TRANSFER;
inline constexpr int J1939_PF_BOOT_LOAD_DATA = 214;
inline constexpr int J1939_PF_DM17 = J1939_PF_BOOT_LOAD_DATA;
inline constexpr int J1939_PF_DATA_SECURITY = 212;
inline constexpr int J1939_PF_DM18 = J1939_PF_DATA_SECURITY;
inline constexpr int J1939_PF_AUXIO7 = 156;
inline constexpr int J1939_PF_AUXIO6 = 157;
inline constexpr uint32_t J1939_PGN_SOFT = 65242;   // 0xFEDA software identification
inline constexpr uint32_t J1939_PGN_ECUID = 64965;  // 0xFDC5 ECU identification
inline constexpr uint32_t J1939_PGN_EH = 65201;     // 0xFEB1 ECU history
inline constexpr uint32_t J1939_PGN_DM1 = 65226;    // 0xFECA
inline constexpr uint32_t J1939_PGN_DM2 = 65227;    // 0xFECB
inline constexpr uint32_t J1939_PGN_DM3 = 65228;    // 0xFECC
inline constexpr int J1939_TP_MAX_BYTES = 1785;     // 255 packets of 7 bytes
inline constexpr int J1939_ADDR_NULL = 254;
inline constexpr int J1939_ADDR_GLOBAL = 255;
inline constexpr int J1939_DEFAULT_PRIORITY = 6;

// Bits 28-26 of the identifier; lower numbers win arbitration.
enum class Priority : uint8_t {
  HIGHEST = 0,
  HIGHER = 1,
  HIGH = 2,
  ELEVATED = 3,
  NORMAL = 4,
  LOW = 5,
  LOWER = 6,
  LOWEST = 7,
};

// Reception or creation time of a PDU (wall clock; shown as local date and time).
using Timestamp = std::chrono::system_clock::time_point;

}  // namespace corvel::j1939
