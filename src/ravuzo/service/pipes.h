#pragma once
// The chaining type of the loader commands: `ravuzo` hands on the active loader service (empty
// when there is none); its subcommands hand on an empty value.
#include <memory>

#include "engine/command.h"

namespace corvel::ravuzo {

class RAVuzoService;

inline const PipeType<std::shared_ptr<RAVuzoService>> ravuzo_pipe{"ravuzo"};

}  // namespace corvel::ravuzo
