#pragma once
// Opening buses by interface name, and asking an interface which channels it has. The names are
// the ones users type and profiles store: `virtual`, `socketcan`, `socketcand`, `udp_multicast`,
// `kvaser` (its vendor library does not exist here: opening fails with a clear error and
// detection finds nothing). `pcan` and `vector` exist only on Windows and are not offered here.
//
// How the CAN bus service uses it:
//   for (auto& name : available_interfaces()) ...           // the supported driver list
//   auto bus = open_bus("socketcand", "vcan0@127.0.0.1", 250000);  // CanInitializationError
//   for (auto& config : detect_available_configs("virtual")) ... // config.channel
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "canio/bus.h"

namespace corvel::canio {

struct BusConfig {
  std::string interface;
  std::string channel;
  bool operator==(const BusConfig&) const = default;
};

// Interface names this platform offers, in a fixed order.
std::vector<std::string> available_interfaces();

// Opens a bus. Interfaces whose bit rate is set outside the program (SocketCAN, the daemon, the
// network) or that have none (virtual) ignore `bitrate`. Throws CanInitializationError with the
// reason: unknown or Windows-only interface name, bad channel text, failure to open. An opening
// that waits on a peer (socketcand) gives up at once when `cancel` is requested, with the error
// texts::connection_cancelled.
std::unique_ptr<Bus> open_bus(const std::string& interface, const std::string& channel,
                              long bitrate, std::stop_token cancel = {});

// The configurations the interface can open now; empty when none (or for an unknown name).
std::vector<BusConfig> detect_available_configs(const std::string& interface);

}  // namespace corvel::canio
