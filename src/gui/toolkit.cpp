// Whether the toolkit can open a display. wxGTK fails to start without one; asking GTK first lets
// the program say so and go on in console mode instead of failing inside the toolkit.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "gui/gui_plugin.h"

namespace corvel::gui {

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

std::optional<std::string> probe_display() {
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return "no display";
  // wxGTK links GTK, so its initialiser is in the process already. GTK allows repeated calls; the
  // toolkit calls it again when the application starts.
  using InitCheck = int (*)(int*, char***);
  auto init_check = reinterpret_cast<InitCheck>(dlsym(RTLD_DEFAULT, "gtk_init_check"));
  if (init_check && !init_check(nullptr, nullptr)) return "the display cannot be opened";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> toolkit_unavailable_reason() {
  static std::once_flag once;
  static std::optional<std::string> reason;
  std::call_once(once, [] { reason = probe_display(); });
  return reason;
}

}  // namespace corvel::gui
