/*
 * Builds the console lines and progress texts of the loader service with fmt. Each function fills
 * one fixed wording with its numbers and names, and the square-bracket tags pass through as markup
 * for the console channel. spaced_hex and query_response are the only functions that do more than
 * fill one format string.
 */
#include "ravuzo/service/texts.h"

#include <fmt/format.h>

namespace corvel::ravuzo::texts {

std::string detected(std::size_t count) {
  // The plural follows the count: 1 gives "Detected 1 device", while 0 and 2 give "devices".
  return fmt::format("Detected {} device{}", count, count == 1 ? "" : "s");
}

std::string found_address(int address, int major, int minor) {
  // The address is printed twice, in decimal and then as two upper-case hex digits: 17 gives "17"
  // and "0x11".
  return fmt::format("Found address [bright-green]{}[default] [dim]0x{:02X}[/dim]. Bootloader protocol version {}.{}",
                     address, address, major, minor);
}

std::string spaced_hex(std::span<const uint8_t> bytes) {
  std::string out;
  // Reserves three characters per byte, two digits and a blank; the first byte needs no blank, so
  // one character is spare.
  out.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    // A blank goes before every byte but the first, so there is no leading or trailing blank and
    // an empty span gives "".
    if (!out.empty()) out.push_back(' ');
    // Always two lower-case digits: 0x0A gives "0a".
    out += fmt::format("{:02x}", b);
  }
  return out;
}

std::string query_response(RAVuzoCommand command, int address, std::span<const uint8_t> payload) {
  const char* label = "";
  // JUMP_TO_APP returns its own line without the payload. The other cases only choose the label,
  // and any command not listed, NAK included, gets "Response".
  switch (command) {
    case RAVuzoCommand::JUMP_TO_APP:
      return fmt::format("Address [green]{}[normal] jumped to app", address);
    case RAVuzoCommand::READ_OEM_INFO:
      label = "OEM info";
      break;
    case RAVuzoCommand::READ_APP_INFO:
      label = "Appinfo";
      break;
    case RAVuzoCommand::READ_BOOT_INFO:
      label = "Bootinfo";
      break;
    case RAVuzoCommand::ERASE_FLASH:
      label = "Erase";
      break;
    default:
      label = "Response";
      break;
  }
  // Example: READ_BOOT_INFO from 17 with payload 01 02 gives "Bootinfo response from [green]17:
  // [bright-black]01 02".
  return fmt::format("{} response from [green]{}: [bright-black]{}", label, address, spaced_hex(payload));
}

std::string could_not_load(std::string_view path, std::string_view reason) {
  return fmt::format("[red]Could not load [raw]{}[/raw]. [normal]{}", path, reason);
}

std::string loaded_image(std::string_view file_name, uint32_t body_size, std::string_view header_version) {
  return fmt::format("Loaded image [raw]{}[/raw] [dim]{} bytes, version {}[/dim]", file_name, body_size,
                     header_version);
}

std::string device_erasing(int address) { return fmt::format("[bright-green]{}[normal] Erasing flash...", address); }

std::string flash_erased(int address, double seconds) {
  // Seconds use three decimals: 1.23456 gives "1.235".
  return fmt::format("[bright-green]{}[normal] Flash erased in {:.3f} sec", address, seconds);
}

std::string device_programming(int address, uint64_t size) {
  return fmt::format("[bright-green]{}[normal] Programming {} bytes", address, size);
}

// One decimal: 12.34 gives "12.3 kByte/sec". The caller passes the rate already in kilobytes.
std::string speed(double kbytes_per_second) { return fmt::format("{:.1f} kByte/sec", kbytes_per_second); }

std::string programming_failed(int address) {
  return fmt::format("[bright-green]{}[normal] Programming [bold][red]failed[/bold]", address);
}

std::string programmed(int address, double seconds) {
  // Same three-decimal form as flash_erased.
  return fmt::format("[bright-green]{}[normal] Programmed in {:.3f} seconds", address, seconds);
}

std::string device_completing(int address) {
  return fmt::format("[bright-green]{}[normal] Completing update...", address);
}

std::string update_complete(int address) {
  return fmt::format("[bright-green]{}[normal] Update complete. Verifying version", address);
}

std::string device_update_failed(int address) { return fmt::format("[bright-green]{}[bold][red] Update failed", address); }

std::string version_failed(int address, std::string_view expected, std::string_view reported) {
  // The expected and reported strings are inserted as given, without [raw] tags.
  return fmt::format("[bright-green]{} [bold][red]Version check failed. Expected {}, got {}", address, expected,
                     reported);
}

std::string updated(int address, std::string_view expected) {
  return fmt::format("[bright-green]{} [normal]Updated to version {}", address, expected);
}

std::string version_failed_status(std::string_view expected) {
  // These two carry no markup, unlike the console lines above.
  return fmt::format("Update to version {} failed", expected);
}

std::string version_complete_status(std::string_view expected) {
  return fmt::format("Update to version {} complete", expected);
}

}  // namespace corvel::ravuzo::texts
