#pragma once
// The `kvaser` interface needs Kvaser's CANlib, which is not available on this platform: opening
// always fails with a CanInitializationError saying so, and detection finds no channel.
#include <memory>
#include <string>
#include <vector>

#include "canio/bus.h"

namespace corvel::canio {

inline constexpr const char* kvaser_unavailable_text =
    "Kvaser CANlib is not available on this platform";

[[noreturn]] void open_kvaser_bus(const std::string& channel);

}  // namespace corvel::canio
