#pragma once
// `bench demo`: the bench a newcomer starts with. Puts the H-bridge module at 208 and the
// boot-loader device at 128 on the virtual channel "vcan0" (devices already there are kept), and
// gives them a CAN bus of their own: the first `can/<n>` path from 1 on (can/0 is the users' own
// adapter, whether or not its settings were saved yet) that holds no other adapter's settings
// (neither a bus of this run nor a section of the profile that names another interface or channel),
// set to the virtual interface on "vcan0", made the selected bus and started. The adapter settings
// users saved under "can/0" are never touched; a demo bus from an earlier run (its profile section
// already says virtual/vcan0) is used again rather than adding another.
#include <string>

namespace corvel {
class CommandCall;
class Engine;
}  // namespace corvel

namespace corvel::bench {

class Bench;

inline constexpr const char* demo_channel = "vcan0";
inline constexpr const char* demo_interface = "virtual";

// The path of the demo's bus: the first `can/<n>` as above.
std::string demo_bus_path(Engine& engine);

// Prints what it did on the call's channel. Throws BenchError when an address the demo needs on
// vcan0 is taken by another kind of device.
void run_bench_demo(Engine& engine, Bench& bench, CommandCall& call);

}  // namespace corvel::bench
