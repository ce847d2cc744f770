#pragma once
// The window registry: tool-window classes filed under "window/<name>" (a module factory, opened
// by the `window` commands) with their class values under "winclass/<name>" (what the Tools menu
// asks of a class without an instance). A text under "window/<name>" is an alias: another registry
// path to use in its place. "winpath/<name>" may name the context a window opens in.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/module.h"
#include "engine/registry.h"

namespace corvel {
class Context;
}

namespace corvel::gui {

struct WindowClass {
  std::string name;  // "Console": registered as window/Console
  ModuleFactory::Factory make;
  // Registers the class's own commands, panes and buttons (run when the class is registered).
  std::function<void(Context& target)> sub_register;
  bool window_menu = true;  // listed in the main window's Tools menu
  std::optional<std::string> submenu;
  std::optional<std::string> caption;
  std::optional<std::string> menu_label;
  std::optional<std::string> menu_tip;
};

// What "winclass/<name>" holds.
class WindowClassInfo final : public RegistryObject {
public:
  explicit WindowClassInfo(WindowClass cls) : m_class(std::move(cls)) {}
  const WindowClass& window_class() const { return m_class; }
  std::string text() const override { return m_class.name; }
  std::string type_name() const override { return "window class"; }

private:
  WindowClass m_class;
};

// Files the class in `target` (the root context or a service) and runs its sub_register.
void register_window(Context& target, WindowClass cls);

// The windows the GUI module registers when it opens (those that exist in this build).
void register_builtin_windows(Context& root);

}  // namespace corvel::gui
