#pragma once
// The H-bridge console commands, registered with the engine (always visible, so that they can say
// what is missing when no H-bridge device is active):
//   hbridge                                    shows whether control is on, and the port commands
//   hbridge control on|off                     starts or stops the cyclic HBCTRL1 frame
//   hbridge port <1-4> <direction> <duty>      changes one port in it; direction Coast, Forward,
//                                              Reverse or Brake (any case), duty 0 to 100 percent
#include <memory>

namespace corvel {
class Engine;
}

namespace corvel::hbridge {

class ControlSender;

void register_hbridge_commands(Engine& engine, std::shared_ptr<ControlSender> sender);

}  // namespace corvel::hbridge
