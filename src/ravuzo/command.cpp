/*
 * Maps command bytes to commands and names with one 16-entry table searched front to back; both
 * lookups go through find(), which returns null for a code without an entry.
 */
#include "ravuzo/command.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvel::ravuzo {

namespace {

using enum RAVuzoCommand;

// Each code appears once, so the order only affects search time.
constexpr std::array<std::pair<RAVuzoCommand, std::string_view>, 16> names{{
    {GET_FEATURES, "GET_FEATURES"},
    {READ_BOOT_INFO, "READ_BOOT_INFO"},
    {ERASE_FLASH, "ERASE_FLASH"},
    {PROGRAM_FLASH, "PROGRAM_FLASH"},
    {READ_CRC, "READ_CRC"},
    {JUMP_TO_APP, "JUMP_TO_APP"},
    {READ_OEM_INFO, "READ_OEM_INFO"},
    {READ_APP_INFO, "READ_APP_INFO"},
    {GET_FLASH_AREAS, "GET_FLASH_AREAS"},
    {READ_FLASH_AREA, "READ_FLASH_AREA"},
    {ERASE_FLASH_AREA, "ERASE_FLASH_AREA"},
    {WRITE_FLASH_AREA, "WRITE_FLASH_AREA"},
    {CRC_FLASH_AREA, "CRC_FLASH_AREA"},
    {GET_VER_BOOT_EXT, "GET_VER_BOOT_EXT"},
    {GET_IMAGE_SLOT_INFO, "GET_IMAGE_SLOT_INFO"},
    {NAK, "NAK"},
}};

const std::pair<RAVuzoCommand, std::string_view>* find(uint8_t code) {
  auto it = std::find_if(names.begin(), names.end(),
                         [code](const auto& entry) { return static_cast<uint8_t>(entry.first) == code; });
  return it == names.end() ? nullptr : &*it;
}

}  // namespace

// An unknown byte such as 0x08 yields nothing rather than an enumerator cast from the byte.
std::optional<RAVuzoCommand> to_command(uint8_t code) {
  if (const auto* entry = find(code))
    return entry->first;
  return std::nullopt;
}

std::string_view command_name(RAVuzoCommand command) {
  const auto* entry = find(static_cast<uint8_t>(command));
  // "?" is returned for a value outside the table, e.g. a command cast from an arbitrary byte.
  return entry ? entry->second : std::string_view("?");
}

}  // namespace corvel::ravuzo
