#pragma once
// The command line of corvel-sim. Parsing never prints and never exits: it returns the options or
// an exit request (status and texts), so main decides and tests can look at every answer.
//
//   corvel-sim [--listen HOST:PORT] [--bus NAME] [--hbridge ADDR]... [--bootloader ADDR]...
//              [--node ADDR]... [--max-clients N] [-v]
//
// Buses and devices: `--bus NAME` adds a bus the daemon serves (repeatable); each device option
// puts its device on the bus named last before it. Without any --bus the daemon serves vcan0 and
// the devices sit there.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "canio/interfaces/socketcand_protocol.h"

namespace corvel::simd {

inline constexpr const char* DEFAULT_BUS = "vcan0";
inline constexpr uint16_t DEFAULT_PORT = 29536;

enum class DeviceKind { NODE, HBRIDGE, BOOTLOADER };

// The option word without its dashes ("hbridge"), also the start of the device's name.
const char* to_string(DeviceKind kind);

struct DeviceSpec {
  DeviceKind kind;
  int address;
  std::string bus;
  bool operator==(const DeviceSpec&) const = default;
};

struct SimOptions {
  canio::socketcand::HostPort listen{"127.0.0.1", DEFAULT_PORT};
  std::vector<std::string> buses;  // served, in the order given; never empty after parsing
  std::vector<DeviceSpec> devices;
  int max_clients = 16;
  bool verbose = false;
};

struct SimExit {
  int status;       // 0 for --help and --version, 2 for a bad command line
  std::string out;  // for standard output
  std::string err;  // for standard error
};

std::variant<SimOptions, SimExit> parse_sim_options(const std::vector<std::string>& args);

std::string sim_usage();

}  // namespace corvel::simd
