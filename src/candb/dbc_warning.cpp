#include "candb/dbc_warning.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace corvel::candb {

std::string DbcWarning::to_string() const {
  return fmt::format("{}:{}: {}", source, line, text);
}

namespace {

// The kernel registers "corv.engine" with its "LEVEL:logger:message" sink; a clone under our own
// name writes through the same sinks without this library knowing the kernel.
std::shared_ptr<spdlog::logger> candb_logger() {
  if (auto log = spdlog::get("corv.candb")) return log;
  auto kernel = spdlog::get("corv.engine");
  if (!kernel) return nullptr;
  auto log = kernel->clone("corv.candb");
  try {
    spdlog::register_logger(log);
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get("corv.candb");  // another thread registered it first
  }
  return log;
}

}  // namespace

void log_dbc_warning(const DbcWarning& warning) noexcept {
  try {
    if (auto log = candb_logger())
      log->warn("{}:{}: {}", warning.source, warning.line, warning.text);
  } catch (...) {
    // Logging never fails a load; the warning stays in the database's list.
  }
}

}  // namespace corvel::candb
