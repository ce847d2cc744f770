// Feeds arbitrary text to the console of an engine with the built-in commands registered. Commands
// that block, end the engine or touch files outside the sandbox are removed first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/engine.h"

namespace {

corvel::Engine& fuzz_engine() {
  static corvel::ManualClock clock;
  static corvel::Engine* engine = [] {
    corvel::EngineConfig c;
    c.settings_file = std::filesystem::temp_directory_path() / ("corvel-fuzz-" + std::to_string(::getpid())) / "Corvel.cfg";
    c.ignore_settings = true;
    c.clock = &clock;
    auto* e = new corvel::Engine(std::move(c));
    e->lifecycle_preboot();
    e->root().console_command_remove({"wait", "quit", "shutdown", "interrupt", "setting_export", "setting_import",
                                      "flush", "beep"});
    return e;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& engine = fuzz_engine();
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    engine.console(text + "\n");
  } catch (const corvel::EngineError&) {
    // Errors a handler raises on purpose reach the caller; anything else is a finding.
  }
  // Keep the job table from growing without bound across inputs.
  for (const auto& job : engine.scheduler().jobs()) engine.unschedule(job);
  return 0;
}
