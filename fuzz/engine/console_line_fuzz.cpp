// Feeds arbitrary text to the console of an engine with the built-in commands registered. Each
// input gets an engine of its own, so no state (jobs, contexts, channels, the console buffer)
// carries over: memory stays flat over hours of fuzzing and every finding replays from its input
// alone. Commands that block, end the engine or touch files outside the sandbox are removed first.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/engine.h"

namespace {

std::unique_ptr<corvel::Engine> fresh_engine(corvel::ManualClock& clock) {
  corvel::EngineConfig c;
  c.settings_file = std::filesystem::temp_directory_path() / ("corvel-fuzz-" + std::to_string(::getpid())) / "Corvel.cfg";
  c.ignore_settings = true;
  c.clock = &clock;
  auto engine = std::make_unique<corvel::Engine>(std::move(c));
  engine->lifecycle_preboot();
  engine->root().console_command_remove({"wait", "quit", "shutdown", "interrupt", "setting_export", "setting_import",
                                         "flush", "beep"});
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvel::ManualClock clock;
  auto engine = fresh_engine(clock);
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    engine->console(text + "\n");
  } catch (const corvel::EngineError&) {
    // Errors a handler raises on purpose reach the caller; anything else is a finding.
  }
  return 0;
}
