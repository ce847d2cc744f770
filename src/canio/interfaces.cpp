/*
 * Maps interface names to open and detect functions through one fixed table. `open_bus` and
 * `detect_available_configs` look the name up with `find_interface` and call the entry's function,
 * and the table's order is what `available_interfaces` returns. The socketcan and socketcand
 * entries exist only in Linux builds. A name that is not in the table fails to open, with a
 * separate text for pcan and vector, and detects nothing.
 */
#include "canio/interfaces.h"

#include <span>

#include "canio/errors.h"
#include "canio/interfaces/kvaser_bus.h"
#include "canio/interfaces/socketcan_bus.h"
#include "canio/interfaces/socketcand_bus.h"
#include "canio/interfaces/udp_multicast_bus.h"
#include "canio/interfaces/virtual_bus.h"

namespace corvel::canio {

namespace {

struct InterfaceEntry {
  const char* name;
  // Receives the channel, the bit rate and the cancel token; none of the entries here uses the bit
  // rate.
  std::unique_ptr<Bus> (*open)(const std::string& channel, long bitrate, std::stop_token cancel);
  std::vector<std::string> (*detect)();
};

// Detection for interfaces that cannot list their channels.
std::vector<std::string> nothing() { return {}; }

// The order is the order of the supported-driver list users see.
constexpr InterfaceEntry interface_table[] = {
    {"kvaser", [](const std::string& channel, long, std::stop_token) -> std::unique_ptr<Bus> { open_kvaser_bus(channel); },
     nothing},
    {"udp_multicast",
     [](const std::string& channel, long, std::stop_token) -> std::unique_ptr<Bus> {
       // An empty channel opens the IPv6 default group.
       return std::make_unique<UdpMulticastBus>(channel.empty() ? UdpMulticastBus::default_group_ipv6
                                                                : channel);
     },
     [] { return std::vector<std::string>{UdpMulticastBus::default_group_ipv6,
                                          UdpMulticastBus::default_group_ipv4}; }},
    {"virtual",
     [](const std::string& channel, long, std::stop_token) -> std::unique_ptr<Bus> {
       return std::make_unique<VirtualBus>(channel);
     },
     [] {
       auto channels = VirtualBus::channels_in_use();
       // When no virtual channel is in use, detection still offers vcan0, so the list is never
       // empty.
       if (channels.empty()) channels.push_back("vcan0");
       return channels;
     }},
#ifdef __linux__
    {"socketcan",
     [](const std::string& channel, long, std::stop_token) -> std::unique_ptr<Bus> {
       return std::make_unique<SocketCanBus>(channel);
     },
     [] { return detect_socketcan_interfaces(); }},
    {"socketcand",
     [](const std::string& channel, long, std::stop_token cancel) -> std::unique_ptr<Bus> {
       // Only socketcand receives the cancel token, because its opening waits on a peer.
       SocketcandBus::Options options;
       options.cancel = std::move(cancel);
       return std::make_unique<SocketcandBus>(channel, options);
     },
     nothing},  // finding daemons needs their broadcast beacons, which are not listened for
#endif
};

// Exact, case-sensitive match. The result points into the static table or is null.
const InterfaceEntry* find_interface(const std::string& name) {
  for (const auto& entry : interface_table)
    if (name == entry.name) return &entry;
  return nullptr;
}

}  // namespace

std::vector<std::string> available_interfaces() {
  std::vector<std::string> names;
  for (const auto& entry : interface_table) names.emplace_back(entry.name);
  return names;
}

std::unique_ptr<Bus> open_bus(const std::string& interface, const std::string& channel,
                              long bitrate, std::stop_token cancel) {
  const InterfaceEntry* entry = find_interface(interface);
  if (!entry) {
    // Checked only after the lookup fails, so these names get the Windows-only text instead of the
    // unknown-name one.
    if (interface == "pcan" || interface == "vector")
      throw CanInitializationError(texts::windows_only_interface(interface));
    throw CanInitializationError(texts::unknown_interface(interface));
  }
  return entry->open(channel, bitrate, std::move(cancel));
}

std::vector<BusConfig> detect_available_configs(const std::string& interface) {
  std::vector<BusConfig> configs;
  const InterfaceEntry* entry = find_interface(interface);
  if (!entry) return configs;
  // Each detected channel is paired with the interface name exactly as the caller gave it.
  for (auto& channel : entry->detect()) configs.push_back({interface, std::move(channel)});
  return configs;
}

}  // namespace corvel::canio
