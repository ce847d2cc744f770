#pragma once
// An engine for the kernel's unit tests: a temporary profile and a manual clock. It is never run:
// stages, passes and the clock are driven by hand.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace corvel::testing {

struct TestEngine {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("corvel-kernel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  ManualClock clock;
  std::unique_ptr<Engine> engine;
  static inline int counter = 0;

  TestEngine() {
    EngineConfig c;
    c.settings_file = dir / "Corvel.cfg";
    c.clock = &clock;
    engine = std::make_unique<Engine>(std::move(c));
  }
  ~TestEngine() {
    engine.reset();
    std::filesystem::remove_all(dir);
  }
  Engine& operator*() { return *engine; }
  Engine* operator->() { return engine.get(); }
};


}  // namespace corvel::testing
