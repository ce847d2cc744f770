#include "simd/sim_devices.h"

#include <string>

#include "j1939/name.h"
#include "sim/sim_j1939_node.h"

namespace corvel::simd {

std::shared_ptr<sim::SimDevice> make_device(const DeviceSpec& spec) {
  const std::string name = std::string(to_string(spec.kind)) + "-" + std::to_string(spec.address);
  switch (spec.kind) {
    case DeviceKind::NODE:
      // Identity numbers follow the address, so every node on a bench has a NAME of its own.
      return std::make_shared<sim::SimJ1939Node>(
          name, spec.address,
          j1939::NAME(j1939::NAME::Fields{.identity = 0x10000 + spec.address, .manufacturer_code = 1000}));
  }
  return nullptr;
}

}  // namespace corvel::simd
