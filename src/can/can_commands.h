#pragma once
// The console commands of the CAN bus service, registered on the engine by the CAN plug-in:
//
//   can[<n>] [-b <bitrate>]      select (creating when needed) the bus "can/<n>"; hands on type can
//   can detect                   list the current interface's channels
//   can start [-t <tries>]       open the bus, retrying up to <tries> attempts
//   can stop                     close the bus
//   can trace start <path>       record to a trace file (format by extension; quote blanks)
//   can trace stop               finish the trace file
//
// Sub-commands of a line whose `can` found no bus print "No CAN bus" and act on nothing.
namespace corvel {
class Engine;
}

namespace corvel::can {

void register_can_commands(Engine& engine);

}  // namespace corvel::can
