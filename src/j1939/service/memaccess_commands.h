#pragma once
// The memory-access commands, registered with the engine and reached after `j1939`:
//
//   j1939 memaccess boot <device_sa>                          start the device's boot loader
//   j1939 memaccess erase <device_sa> <space> <object> <count>
//   j1939 memaccess read <device_sa> <space> <object>         prints "<value> [bright-black]<hex>"
//   j1939 memaccess write <device_sa> <space> <object> <value>  prints "Write completed"
//
// A write value is an integer with an optional base prefix (0x, 0o, 0b), written as an unsigned
// 32-bit number, or else ASCII text; an integer outside 0-4294967295 or text that is not ASCII is
// refused with a red line before anything is queued.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "j1939/service/memory_access.h"

namespace corvel {
class Engine;
}

namespace corvel::j1939 {

class ReadWaiters;

void register_memaccess_commands(Engine& engine, ReadWaiters& waiters);

// The value of a `write`, or the text of the red line that refuses it.
struct RefusedValue {
  std::string reason;
};
std::variant<MemoryValue, RefusedValue> parse_write_value(const std::string& text);

}  // namespace corvel::j1939
