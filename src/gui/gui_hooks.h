#pragma once
// The GUI's versions of the engine's user-interaction hooks and the GUI-only commands installed at
// the Mainloop stage: a text prompt, a yes/no question, `notify` (a desktop notification) and
// `interrupt` (a box that holds its caller until dismissed).
#include <functional>
#include <optional>
#include <string>

#include "engine/command.h"
#include "engine/value.h"

namespace corvel {
class Engine;
}

namespace corvel::gui {

// The engine's hooks as they were, so that the toolkit's can be taken out again.
struct SavedHooks {
  std::function<std::optional<Value>(const Converter&, const std::string&)> prompt;
  std::function<bool(const std::string&, const std::string&, const std::string&)> yesno;
  std::function<std::string(const std::string&)> translation;
};

SavedHooks install_gui_hooks(Engine& engine);
void restore_hooks(Engine& engine, SavedHooks saved);
void register_mainloop_commands(Engine& engine);

// The yes/no message when the toolkit cannot relabel the buttons.
std::string yesno_fallback_message(const std::string& prompt, const std::string& yes, const std::string& no);

}  // namespace corvel::gui
