#pragma once
// The simulated devices corvel-sim can host, built from the command line's device options. Each
// gets the name "<kind>-<address>" (e.g. "node-100"), unique on its bus.
#include <memory>

#include "sim/sim_device.h"
#include "simd/sim_options.h"

namespace corvel::simd {

std::shared_ptr<sim::SimDevice> make_device(const DeviceSpec& spec);

}  // namespace corvel::simd
