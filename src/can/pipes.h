#pragma once
// The chaining types of the CAN commands: `can` hands on the selected bus (empty when there is
// none), and `trace` hands the same bus on to the recording commands.
#include <memory>

#include "engine/command.h"

namespace corvel::can {

class CanBus;

inline const PipeType<std::shared_ptr<CanBus>> can_pipe{"can"};
inline const PipeType<std::shared_ptr<CanBus>> cantrace_pipe{"cantrace"};

}  // namespace corvel::can
