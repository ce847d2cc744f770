#pragma once
// The simulated devices corvel-sim can host, built from the command line's device options. Each
// gets the name "<kind>-<address>" ("hbridge-208", "bootloader-128", "node-100"), unique on its
// bus. An H-bridge module reads 58207.dbc and 58207.db from the data folder next to the program and
// throws when it cannot.
#include <memory>

#include "sim/sim_device.h"
#include "simd/sim_options.h"

namespace corvel::simd {

std::shared_ptr<sim::SimDevice> make_device(const DeviceSpec& spec);

}  // namespace corvel::simd
