#pragma once
// The console argument types of J1939 commands: ranged whole numbers (any base prefix), refused
// outside their range with the kernel's ranged_int messages.
//
//   sa_arg    0-255      a source or destination address
//   pgn_arg   0-262143   a parameter group number (18 bits)
//   pri_arg   0-7        a priority
#include "engine/command.h"

namespace corvel::j1939 {

Converter sa_arg();
Converter pgn_arg();
Converter pri_arg();

}  // namespace corvel::j1939
