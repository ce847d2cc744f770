#include "simd/sim_devices.h"

#include <string>

#include "j1939/name.h"
#include "sim/sim_boot_loader.h"
#include "sim/sim_hbridge_module.h"
#include "sim/sim_j1939_node.h"

namespace corvel::simd {

std::shared_ptr<sim::SimDevice> make_device(const DeviceSpec& spec) {
  const std::string name = std::string(to_string(spec.kind)) + "-" + std::to_string(spec.address);
  switch (spec.kind) {
    case DeviceKind::NODE:
      // Identity numbers follow the address, so every node on a bench has a NAME of its own.
      return std::make_shared<sim::SimJ1939Node>(
          name, spec.address,
          j1939::NAME(
              j1939::NAME::Fields{.identity = 0x10000 + spec.address, .manufacturer_code = 1000}));
    case DeviceKind::HBRIDGE:
      // The seed makes the serial number and the J1939 identity: the module at the usual address
      // 208 is the stock one, others differ.
      return std::make_shared<sim::SimHBridgeModule>(sim::SimHBridgeModule::Options{
          .name = name,
          .address = spec.address,
          .seed = static_cast<uint32_t>(58207 + spec.address - 208)});
    case DeviceKind::BOOTLOADER:
      return std::make_shared<sim::SimBootLoader>(
          name, sim::BootLoaderConfig{.address = static_cast<uint8_t>(spec.address)},
          j1939::NAME(j1939::NAME::Fields{.identity = 17000 + spec.address,
                                          .arbitrary_address_capable = true}));
  }
  return nullptr;
}

}  // namespace corvel::simd
