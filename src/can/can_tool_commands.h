#pragma once
// The can-utils style commands on the selected bus, registered with the other CAN commands:
//
//   can send <id>#<data>                  one frame, cansend's syntax (frame_text.h)
//   can monitor [on|off] [--dbc <file>]   the bus's traffic on the console (can_monitor.h); without
//                                         a word it says whether and where it is on
namespace corvel {
class Engine;
}

namespace corvel::can {

void register_can_tool_commands(Engine& engine);

}  // namespace corvel::can
