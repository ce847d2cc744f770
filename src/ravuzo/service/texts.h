#pragma once
// The lines and status texts of the loader service, worded in one place (markup of the console
// channel). Tests assert them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ravuzo/command.h"

namespace corvel::ravuzo::texts {

inline constexpr const char* timeout = "[red]Timeout waiting for response";
inline constexpr const char* no_devices = "[red]No devices detected";
inline constexpr const char* scan_running = "[red]A scan is already running";
inline constexpr const char* no_service = "No loader service";
inline constexpr const char* erasing = "Erasing flash...";
inline constexpr const char* programming = "Programming...";
inline constexpr const char* failed = "Failed";
inline constexpr const char* completing = "Completing update";
inline constexpr const char* verifying = "Verifying version information";
inline constexpr const char* update_failed = "Update failed";
inline constexpr const char* erase_timeout = "Erase timeout. Programming [bold][red]failed[normal]";
// What the version check reports when the device never answers the request.
inline constexpr const char* got_nothing = "nothing";

// "Detected 2 devices".
std::string detected(std::size_t count);
// "Found address [bright-green]17[default] [dim]0x11[/dim]. Bootloader protocol version 1.2".
std::string found_address(int address, int major, int minor);
// The line a query command prints on its response, e.g. "Bootinfo response from
// [green]17: [bright-black]01 02"; for JUMP_TO_APP "Address [green]17[normal] jumped to app".
std::string query_response(RAVuzoCommand command, int address, std::span<const uint8_t> payload);
// "01 02 ff": lower-case two-digit bytes separated by single blanks.
std::string spaced_hex(std::span<const uint8_t> bytes);

// Lines of the programming sequence.
std::string could_not_load(std::string_view path, std::string_view reason);
std::string loaded_image(std::string_view file_name, uint32_t body_size, std::string_view header_version);
std::string device_erasing(int address);
std::string flash_erased(int address, double seconds);
std::string device_programming(int address, uint64_t size);
std::string speed(double kbytes_per_second);
std::string programming_failed(int address);
std::string programmed(int address, double seconds);
std::string device_completing(int address);
std::string update_complete(int address);
std::string device_update_failed(int address);
std::string version_failed(int address, std::string_view expected, std::string_view reported);
std::string updated(int address, std::string_view expected);
// Progress texts of the version check's outcome.
std::string version_failed_status(std::string_view expected);
std::string version_complete_status(std::string_view expected);

}  // namespace corvel::ravuzo::texts
