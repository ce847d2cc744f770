#pragma once
// The chaining types of the J1939 commands: `j1939` hands the service on, and `memaccess` hands
// the same service on to the memory-access commands.
#include <memory>

#include "engine/command.h"

namespace corvel::j1939 {

class J1939;

inline const PipeType<std::shared_ptr<J1939>> j1939_pipe{"j1939"};
inline const PipeType<std::shared_ptr<J1939>> memaccess_pipe{"memaccess"};

}  // namespace corvel::j1939
