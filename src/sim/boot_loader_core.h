#pragma once
// The behaviour of one of the maker's CAN boot loaders, as a plain state machine: CAN frames in,
// CAN frames out, no threads and no clock. `SimBootLoader` puts it on a bus; tests drive it
// directly.
//
// In boot mode the device collects the loader frames addressed to it, per sending tool, and runs
// the loader's own decoder on them. A frame that decodes is a request; the answer goes back to
// the tool that sent it:
//   READ_BOOT_INFO  — the protocol version: major, minor.
//   READ_OEM_INFO   — the configured OEM bytes.
//   READ_APP_INFO   — the application's version from the image header in flash: major, minor,
//                     revision (2 bytes), build (4 bytes), little-endian; empty when erased.
//   ERASE_FLASH     — with no payload or FF FF FF FF FF FF FF FF (the whole application area):
//                     erases and answers with an empty payload; another payload is refused.
//   PROGRAM_FLASH   — the payload's Intel HEX records go to flash (flash_memory.h); empty answer.
//   JUMP_TO_APP     — when flash holds an application that passes the configured check: empty
//                     answer, then application mode (the reaction says `jumped`); otherwise NAK.
//   anything else   — NAK.
// A NAK carries the refused command code as its payload; a refused request changes nothing.
// Frames with a bad CRC or without SOH are dropped, as is a collection that grows past any
// request's size. In application mode the boot loader is not running: loader frames are ignored
// until `reset_to_boot` (what a J1939 boot request or a power cycle does).
//
// Faults (boot_fault.h) change the answers and, for `wrong_version`, the reported version.
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canio/message.h"
#include "sim/boot_fault.h"
#include "sim/flash_memory.h"
#include "sim/loader_wire.h"

namespace corvel::sim {

struct BootLoaderConfig {
  uint8_t address = 17;  // answers loader frames for this address; claims it as a J1939 node
  uint8_t protocol_major = 1;
  uint8_t protocol_minor = 2;
  Bytes oem_info{'Q', 'u', 'e', 'n', 'l', 'a', 'r'};
  std::string version_label = "VER ";  // 4 characters before the version in the software id
  AppCheck app_check = AppCheck::image;
};

enum class BootMode : uint8_t { boot, application };

enum class BootEvent : uint8_t { none, jumped };

// What one received CAN frame made the device do.
struct BootReaction {
  std::vector<canio::Message> frames;  // to send, in order
  BootEvent event = BootEvent::none;
};

class BootLoaderCore {
 public:
  // Stuffed bytes a device keeps for one sender before it gives the collection up: twice the
  // largest request the loader sends (16 records of 21 bytes, every byte stuffed) and more.
  static constexpr std::size_t receive_limit = 2048;

  explicit BootLoaderCore(BootLoaderConfig config = {});

  BootReaction receive(const canio::Message& frame);

  const BootLoaderConfig& config() const { return m_config; }
  BootMode mode() const { return m_mode; }
  const FlashMemory& flash() const { return m_flash; }
  // Leaves the application for the boot loader, as after a power cycle into boot mode.
  void reset_to_boot();

  // The version the running application reports (the one started from flash, or the fault's
  // wrong one); nothing in boot mode.
  std::optional<std::string> reported_version() const;
  // The software identification of the running application: the 4-character label, the
  // reported version, then "*" ("VER 1.4.2+17*"); nothing in boot mode.
  std::optional<Bytes> software_identification() const;

  void set_fault(BootFault fault);
  void clear_fault(BootFault fault);
  void clear_faults();
  bool has_fault(BootFault fault) const { return m_faults.test(static_cast<std::size_t>(fault)); }
  // PROGRAM_FLASH requests answered before `stop_after_chunks` silences the device.
  void set_chunk_limit(std::size_t chunks) { m_chunk_limit = chunks; }
  // The version `wrong_version` reports; by default the flash's version with the build number
  // one higher.
  void set_wrong_version(std::string version) { m_wrong_version = std::move(version); }
  // Extra places where answers are cut into CAN frames (offsets into the stuffed answer), on top
  // of the 8-byte limit; lets a test put a frame boundary at any byte.
  void set_answer_cuts(std::vector<std::size_t> cuts) { m_cuts = std::move(cuts); }

  // Requests decoded, and why the last refused one was refused (empty when none was).
  std::size_t requests() const { return m_requests; }
  const std::string& last_refusal() const { return m_last_refusal; }
  // PROGRAM_FLASH requests since the last erase or reset.
  std::size_t chunks() const { return m_chunks; }

 private:
  void handle(uint8_t tool, std::span<const uint8_t> frame, BootReaction& reaction);
  // Answer payload and command, or a NAK; sets `jumped` when the device leaves for the app.
  void carry_out(uint8_t command, std::span<const uint8_t> payload, uint8_t& answer_command,
                 Bytes& answer, BootEvent& event);
  void refuse(uint8_t command, std::string reason, uint8_t& answer_command, Bytes& answer);
  bool answers_muted() const;
  void emit(uint8_t tool, uint8_t command, Bytes payload, BootReaction& reaction) const;

  BootLoaderConfig m_config;
  BootMode m_mode = BootMode::boot;
  FlashMemory m_flash;
  std::optional<AppVersion> m_running;  // the application started from flash
  std::map<uint8_t, Bytes> m_buffers;   // stuffed bytes so far, per sending tool
  std::bitset<boot_fault_count> m_faults;
  std::size_t m_chunk_limit = 0;
  std::optional<std::string> m_wrong_version;
  std::vector<std::size_t> m_cuts;
  std::size_t m_requests = 0;
  std::size_t m_chunks = 0;
  std::string m_last_refusal;
};

}  // namespace corvel::sim
