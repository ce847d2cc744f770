/*
 * Builds the program's logger. A single sink writes each record to stderr as LEVEL:logger:message,
 * using the level names in the table, and flushes after every record. Setting `verbose` lowers the
 * threshold from info to debug.
 */
#include "simd/sim_log.h"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

namespace corvel::simd {

namespace {

class LevelNameSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
    const auto level = static_cast<std::size_t>(msg.level);
    const std::string line =
        fmt::format("{}:{}:{}\n", names[level < 7 ? level : 6],
                    std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()));
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Whoever reads the log (a test waiting for "Listening on") sees each record at once.
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

}  // namespace

std::shared_ptr<spdlog::logger> make_sim_logger(bool verbose) {
  auto logger = std::make_shared<spdlog::logger>("corv.sim", std::make_shared<LevelNameSink>());
  logger->set_level(verbose ? spdlog::level::debug : spdlog::level::info);
  return logger;
}

}  // namespace corvel::simd
