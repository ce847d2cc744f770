/*
 * Builds simulated devices by kind and keeps them in a numbered table, with one sim::SimHost per
 * channel, all under one mutex. add() builds the device outside the lock. Under the lock it then
 * checks the channel's addresses, gets or creates the channel's host and records the device.
 * remove() and stop() detach hosts under the lock but stop them only after releasing it. The free
 * functions map kinds to names, default addresses and fault lists, which the console commands use
 * for their choices.
 */
#include "bench/bench.h"

#include <algorithm>

#include "j1939/name.h"
#include "sim/sim_boot_loader.h"
#include "sim/sim_hbridge_module.h"
#include "sim/sim_host.h"
#include "sim/sim_j1939_node.h"

namespace corvel::bench {

namespace {

constexpr int max_address = 253;  // 254 is the null address, 255 the global one

std::shared_ptr<sim::SimDevice> make_device(BenchKind kind, int address,
                                            const std::string& channel) {
  // e.g. a boot loader at 128 is named "bootloader-128".
  const std::string name = std::string(to_string(kind)) + "-" + std::to_string(address);
  switch (kind) {
    // At 208 the seed is 58207 and at 209 it is 58208, so each address gets a seed of its own.
    case BenchKind::hbridge:
      // The seed makes the serial number and the J1939 identity: the module at its usual address is
      // the stock one, modules elsewhere differ from it (as corvel-sim makes them).
      return std::make_shared<sim::SimHBridgeModule>(sim::SimHBridgeModule::Options{
          .name = name, .address = address, .seed = static_cast<uint32_t>(58207 + address - 208)});
    // The identity follows the address, e.g. 17128 for a boot loader at 128, and the NAME claims
    // arbitrary-address capability.
    case BenchKind::bootloader:
      return std::make_shared<sim::SimBootLoader>(
          name, sim::BootLoaderConfig{.address = static_cast<uint8_t>(address)},
          j1939::NAME(j1939::NAME::Fields{.identity = static_cast<uint32_t>(17000 + address),
                                          .arbitrary_address_capable = true}));
    // The identity is 0x10000 plus the address, e.g. 0x10064 for 100, with manufacturer code 1000.
    case BenchKind::node:
      return std::make_shared<sim::SimJ1939Node>(
          name, address,
          j1939::NAME(j1939::NAME::Fields{.identity = static_cast<uint32_t>(0x10000 + address),
                                          .manufacturer_code = 1000}));
  }
  // Reached only for a value outside the enumerators.
  throw BenchError("Unknown device kind on " + channel);
}

std::string state_of(BenchKind kind, const sim::SimDevice& device) {
  if (kind != BenchKind::bootloader) return "running";
  // The downcast relies on make_device building a SimBootLoader for every bootloader kind.
  const auto& loader = static_cast<const sim::SimBootLoader&>(device);
  if (loader.mode() == sim::BootMode::boot) return "boot mode";
  return loader.application_running() ? "application" : "starting application";
}

std::string join(const std::vector<std::string>& names) {
  std::string text;
  // A kind with no faults, such as node, joins to "none".
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

}  // namespace

std::string_view to_string(BenchKind kind) {
  switch (kind) {
    case BenchKind::hbridge:
      return "hbridge";
    case BenchKind::bootloader:
      return "bootloader";
    case BenchKind::node:
      return "node";
  }
  return "unknown";
}

std::optional<BenchKind> to_bench_kind(std::string_view name) {
  for (auto kind : {BenchKind::hbridge, BenchKind::bootloader, BenchKind::node})
    if (to_string(kind) == name) return kind;
  return std::nullopt;
}

int default_address(BenchKind kind) {
  switch (kind) {
    case BenchKind::hbridge:
      return 208;
    case BenchKind::bootloader:
      return 128;
    case BenchKind::node:
      return 100;
  }
  // Falls back to the node's address for a value outside the enumerators.
  return 100;
}

std::vector<std::string> kind_names() {
  return {"hbridge", "bootloader", "node"};
}

std::vector<std::string> kind_faults(BenchKind kind) {
  switch (kind) {
    case BenchKind::hbridge:
      return sim::SimHBridgeModule::fault_names();
    case BenchKind::bootloader:
      return sim::SimBootLoader::fault_names();
    case BenchKind::node:
      return {};
  }
  return {};
}

std::vector<std::string> fault_choices() {
  std::vector<std::string> names;
  // Keeps only the first appearance of a fault that two kinds share, so each name is listed once,
  // in kind order.
  for (auto kind : {BenchKind::hbridge, BenchKind::bootloader, BenchKind::node})
    for (auto& fault : kind_faults(kind))
      if (std::find(names.begin(), names.end(), fault) == names.end())
        names.push_back(std::move(fault));
  names.emplace_back("none");
  return names;
}

Bench::Bench() = default;

Bench::~Bench() {
  stop();
}

int Bench::add(BenchKind kind, int address, const std::string& channel) {
  // 254 and 255 are refused here, before any device is built.
  if (address < 0 || address > max_address)
    throw BenchError("Address " + std::to_string(address) + " is not a device address (0 to 253)");
  if (channel.empty()) throw BenchError("No channel given");
  // Built before the lock: the H-bridge module reads its data files.
  auto device = make_device(kind, address, channel);
  std::lock_guard lock(m_lock);
  // Only the same address on the same channel clashes; one address may be used on several
  // channels.
  for (const auto& placed : m_devices)
    if (placed.channel == channel && placed.device->address() == address)
      throw BenchError("Address " + std::to_string(address) + " on " + channel +
                       " is taken by device " + std::to_string(placed.index) + " (" +
                       std::string(to_string(placed.kind)) + ")");
  host_locked(channel).add(device);
  // The number is consumed only after every check has passed, so a refused add leaves no gap in
  // the numbering.
  m_devices.push_back({m_next_index, kind, channel, device});
  return m_next_index++;
}

void Bench::remove(int index) {
  std::unique_ptr<sim::SimHost> idle;
  {
    std::lock_guard lock(m_lock);
    // Copied rather than referenced, because the erase below would leave a reference into
    // m_devices dangling. An unknown index throws here, before anything changes.
    const Placed placed = placed_locked(index);
    m_hosts.at(placed.channel)->remove(*placed.device);
    std::erase_if(m_devices, [index](const Placed& p) { return p.index == index; });
    const bool channel_used = std::any_of(m_devices.begin(), m_devices.end(), [&](const Placed& p) {
      return p.channel == placed.channel;
    });
    // When the last device leaves a channel, its host is taken out of the map. It is stopped only
    // after the lock is released, so the bench lock is not held while the host shuts down.
    if (!channel_used) {
      idle = std::move(m_hosts.at(placed.channel));
      m_hosts.erase(placed.channel);
    }
  }
  if (idle) idle->stop();
}

void Bench::set_fault(int index, const std::string& fault) {
  std::lock_guard lock(m_lock);
  const Placed& placed = placed_locked(index);
  // "none" is stored as an empty fault, which list() shows as "none" again.
  if (fault == "none") {
    placed.device->set_fault("");
    return;
  }
  // Checked against this device's own kind, so a fault that only another kind offers is refused,
  // and the message lists this kind's faults.
  const auto offered = kind_faults(placed.kind);
  if (std::find(offered.begin(), offered.end(), fault) == offered.end())
    throw BenchError("A " + std::string(to_string(placed.kind)) + " device has no fault '" + fault +
                     "'; it offers: " + join(offered));
  placed.device->set_fault(fault);
}

std::optional<int> Bench::find(BenchKind kind, int address, const std::string& channel) const {
  std::lock_guard lock(m_lock);
  for (const auto& placed : m_devices)
    if (placed.kind == kind && placed.channel == channel && placed.device->address() == address)
      return placed.index;
  return std::nullopt;
}

std::vector<BenchRow> Bench::list() const {
  std::lock_guard lock(m_lock);
  std::vector<BenchRow> rows;
  for (const auto& placed : m_devices) {
    const std::string fault = placed.device->fault();
    rows.push_back({placed.index, placed.kind, placed.device->address(), placed.channel,
                    state_of(placed.kind, *placed.device), fault.empty() ? "none" : fault});
  }
  return rows;
}

std::shared_ptr<sim::SimDevice> Bench::device(int index) const {
  std::lock_guard lock(m_lock);
  return placed_locked(index).device;
}

void Bench::stop() {
  std::map<std::string, std::unique_ptr<sim::SimHost>> hosts;
  {
    std::lock_guard lock(m_lock);
    // The hosts are swapped out under the lock and stopped after it. m_next_index is kept, so
    // numbers are not reused after a stop.
    hosts.swap(m_hosts);
    m_devices.clear();
  }
  for (auto& [channel, host] : hosts) host->stop();
}

const Bench::Placed& Bench::placed_locked(int index) const {
  for (const auto& placed : m_devices)
    if (placed.index == index) return placed;
  // Callers hold m_lock. The returned reference stays valid only until m_devices changes.
  throw BenchError("No bench device " + std::to_string(index));
}

sim::SimHost& Bench::host_locked(const std::string& channel) {
  auto it = m_hosts.find(channel);
  // A channel's host is created with its first device.
  if (it == m_hosts.end())
    it = m_hosts.emplace(channel, std::make_unique<sim::SimHost>(channel)).first;
  return *it->second;
}

}  // namespace corvel::bench
