#pragma once
// The boot loader's command codes. A response carries the code of the request it answers; NAK
// is a device's refusal and is delivered like any other response.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvel::ravuzo {

enum class RAVuzoCommand : uint8_t {
  GET_FEATURES = 0x00,
  READ_BOOT_INFO = 0x01,
  ERASE_FLASH = 0x02,
  PROGRAM_FLASH = 0x03,
  READ_CRC = 0x04,
  JUMP_TO_APP = 0x05,
  READ_OEM_INFO = 0x06,
  READ_APP_INFO = 0x07,
  GET_FLASH_AREAS = 0x80,
  READ_FLASH_AREA = 0x81,
  ERASE_FLASH_AREA = 0x82,
  WRITE_FLASH_AREA = 0x83,
  CRC_FLASH_AREA = 0x84,
  GET_VER_BOOT_EXT = 0x85,
  GET_IMAGE_SLOT_INFO = 0x86,
  NAK = 0xFF,
};

// The command with this code, or nothing when the byte is not a command of the loader.
std::optional<RAVuzoCommand> to_command(uint8_t code);

// The enumerator's name, e.g. "READ_BOOT_INFO".
std::string_view command_name(RAVuzoCommand command);

}  // namespace corvel::ravuzo
