#pragma once
// One memory access as the J1939 service queues it (memaccess_request), and the value a write
// carries: an unsigned 32-bit integer (sent as 04, the value least significant byte first, FF FF
// FF) or text bytes (up to 8 sent as one DM16 frame as they are, longer as a multi-packet DM16
// led by the count byte).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "j1939/memaccess/dm14.h"

namespace corvel::j1939 {

using MemoryValue = std::variant<uint32_t, std::vector<uint8_t>>;

struct MemoryAccess {
  int device_address = 0;
  DM14Command operation = DM14Command::READ;
  int space = 255;
  uint32_t object = 16777215;
  int length = 1;
  std::optional<MemoryValue> data;  // what a WRITE writes
  double timeout = 1.0;             // seconds until the access is given up
  // Called once when the device reports this very access completed (under the service's lock, on
  // the thread of the dispatch): a command that waits for its own access cannot mistake another
  // access of the same object for it.
  std::function<void()> on_completed;
};

// Throws ValueError with the library's range texts for a field a DM14 cannot carry, a timeout
// that is not positive, or text longer than one DM16 carries.
void check_memory_access(const MemoryAccess& access);

// Lower-case hexadecimal without separators.
std::string hex_text(const std::vector<uint8_t>& bytes);

}  // namespace corvel::j1939
