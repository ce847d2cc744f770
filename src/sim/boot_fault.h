#pragma once
// Faults a simulated boot loader can be told to show, so the loader's error paths can be driven
// on purpose. Every fault but `wrong_version` changes only what the device answers, never what
// it does: a request is still carried out when its answer is lost or mangled.
//
//   silent             — answers nothing.
//   nak                — refuses every request with NAK (payload: the refused command code) and
//                        carries none of them out.
//   bad_crc            — every answer carries a wrong CRC.
//   split_eot          — every answer is cut so that a CAN frame ends right after an escaped
//                        0x04 (DLE EOT); an answer without a 0x04 byte gets one appended to its
//                        payload first.
//   stop_after_chunks  — answers nothing once more PROGRAM_FLASH requests than the set limit came
//                        since the last ERASE_FLASH or reset.
//   wrong_version      — the application reports another software version than the one in flash.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvel::sim {

enum class BootFault : uint8_t {
  silent,
  nak,
  bad_crc,
  split_eot,
  stop_after_chunks,
  wrong_version
};

inline constexpr std::size_t boot_fault_count = 6;

// "silent", "nak", "bad_crc", "split_eot", "stop_after_chunks", "wrong_version".
std::string_view boot_fault_name(BootFault fault);
// The fault with this name, or nothing.
std::optional<BootFault> to_boot_fault(std::string_view name);

}  // namespace corvel::sim
