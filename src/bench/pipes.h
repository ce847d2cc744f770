#pragma once
// The chaining type of the bench commands: `bench` hands the bench on to `add`, `remove`, `fault`
// and `demo`.
#include <memory>

#include "engine/command.h"

namespace corvel::bench {

class Bench;

inline const PipeType<std::shared_ptr<Bench>> bench_pipe{"bench"};

}  // namespace corvel::bench
