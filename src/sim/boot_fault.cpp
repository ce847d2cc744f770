/*
 * Maps BootFault values to names and back by position in one table, so the table's order has to
 * follow the enum.
 */
#include "sim/boot_fault.h"

#include <array>

namespace corvel::sim {

namespace {
constexpr std::array<std::string_view, boot_fault_count> names{
    "silent", "nak", "bad_crc", "split_eot", "stop_after_chunks", "wrong_version"};
}  // namespace

std::string_view boot_fault_name(BootFault fault) {
  // at() throws std::out_of_range for a value outside the table instead of reading past it.
  return names.at(static_cast<std::size_t>(fault));
}

std::optional<BootFault> to_boot_fault(std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<BootFault>(i);
  return std::nullopt;
}

}  // namespace corvel::sim
