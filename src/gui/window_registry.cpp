/*
 * Files window classes in a context's registry. Each class gets a factory under "window/<name>"
 * and its full description under "winclass/<name>". Its sub_register hook then runs with the same
 * context. register_builtin_windows does this for the fixed built-in set on the root.
 */
#include "gui/window_registry.h"

#include "engine/context.h"
#include "gui/about_window.h"
#include "gui/console_window.h"
#include "gui/main_window.h"
#include "gui/notes.h"
#include "gui/preferences_window.h"

namespace corvel::gui {

void register_window(Context& target, WindowClass cls) {
  // The hook and name are copied out before cls is moved into WindowClassInfo.
  auto sub = cls.sub_register;
  std::string name = cls.name;
  target.register_object("window/" + name, std::make_shared<ModuleFactory>(name, cls.make));
  target.register_object("winclass/" + name, std::make_shared<WindowClassInfo>(std::move(cls)));
  if (sub) sub(target);
}

void register_builtin_windows(Context& root) {
  // The device manager joins as it is built.
  register_window(root, main_window_class());
  register_window(root, console_window_class());
  register_window(root, preferences_window_class());
  register_window(root, about_window_class());
  register_window(root, notes_window_class());
}

}  // namespace corvel::gui
