#pragma once
// The console commands of the bench, registered on the engine by the bench plug-in:
//
//   bench                                    list the devices: index, kind, address, channel,
//                                            state, active fault
//   bench add hbridge|bootloader|node [address] [-c <channel>]
//                                            a simulated device (addresses 208, 128, 100 unless
//                                            given) on a virtual channel ("vcan0" unless given)
//   bench remove <index>                     take a device off the bench
//   bench fault <index> <fault|none>         switch a device into one of its kind's faults
//   bench demo                               the H-bridge module at 208 and the boot-loader device
//                                            at 128 on vcan0, and a CAN bus of their own
//                                            (bench_demo.h)
#include <memory>

namespace corvel {
class Engine;
}

namespace corvel::bench {

class Bench;

void register_bench_commands(Engine& engine, const std::shared_ptr<Bench>& bench);

}  // namespace corvel::bench
