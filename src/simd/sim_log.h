#pragma once
// The daemon's log: records on standard error as "LEVEL:corv.sim:message", the form every Corvel
// program logs in; info level, debug with --verbose. Writing a record never throws.
#include <memory>

namespace spdlog {
class logger;
}

namespace corvel::simd {

std::shared_ptr<spdlog::logger> make_sim_logger(bool verbose);

}  // namespace corvel::simd
