/*
 * Gives the engine stages their visiting order and gives each stage enum a display name. It also
 * dispatches an engine stage to the matching virtual hook of a LifecycleObject. engine_stages() is
 * built once and shared by every caller. The name functions and engine_hook switch over every
 * enumerator, so a value outside them yields "Unknown" or no call.
 */
#include "engine/lifecycle.h"

#include <fmt/format.h>

namespace corvel {

const std::vector<EngineLifecycle>& engine_stages() {
  using E = EngineLifecycle;
  // Static and built on first use. Probeplugins is left out, so walking this list never reaches
  // it.
  static const std::vector<EngineLifecycle> stages = {
      E::PreCLI,  E::CLI,       E::Invalidate, E::Preregister, E::Register,  E::Configure,
      E::PreBoot, E::Boot,      E::Postboot,   E::Prestart,    E::Start,     E::Poststart,
      E::Ready,   E::Finished,  E::Premain,    E::Mainloop,    E::Postmain,  E::Preshutdown,
      E::Shutdown};
  return stages;
}

std::string stage_name(EngineLifecycle s) {
  using E = EngineLifecycle;
  switch (s) {
    case E::Probeplugins: return "Probeplugins";
    case E::PreCLI: return "PreCLI";
    case E::CLI: return "CLI";
    case E::Invalidate: return "Invalidate";
    case E::Preregister: return "Preregister";
    case E::Register: return "Register";
    case E::Configure: return "Configure";
    case E::PreBoot: return "PreBoot";
    case E::Boot: return "Boot";
    case E::Postboot: return "Postboot";
    case E::Prestart: return "Prestart";
    case E::Start: return "Start";
    case E::Poststart: return "Poststart";
    case E::Ready: return "Ready";
    case E::Finished: return "Finished";
    case E::Premain: return "Premain";
    case E::Mainloop: return "Mainloop";
    case E::Postmain: return "Postmain";
    case E::Preshutdown: return "Preshutdown";
    case E::Shutdown: return "Shutdown";
  }
  // Reached only for an integer cast to the enum that matches no enumerator.
  return "Unknown";
}

std::string stage_name(ServiceLifecycle s) {
  using S = ServiceLifecycle;
  switch (s) {
    case S::Probeplugins: return "Probeplugins";
    case S::Added: return "Added";
    case S::Attached: return "Attached";
    case S::Assigned: return "Assigned";
    case S::Detached: return "Detached";
    case S::Shutdown: return "Shutdown";
  }
  // Same fallback as for engine stages.
  return "Unknown";
}

std::string stage_name(ModuleLifecycle s) {
  using M = ModuleLifecycle;
  switch (s) {
    case M::Probeplugins: return "Probeplugins";
    case M::Opened: return "Opened";
    case M::Closed: return "Closed";
    case M::Shutdown: return "Shutdown";
  }
  return "Unknown";
}

std::string LifecycleObject::lifecycle_name() const {
  // The default name is the object's address inside "<object at …>"; subclasses may override it.
  return fmt::format("<object at {}>", static_cast<const void*>(this));
}

void LifecycleObject::engine_hook(EngineLifecycle stage) {
  using E = EngineLifecycle;
  switch (stage) {
    // Probeplugins has no hook. Every other stage calls its lifecycle_ function, whose default
    // body does nothing.
    case E::Probeplugins: break;
    case E::PreCLI: lifecycle_precli(); break;
    case E::CLI: lifecycle_cli(); break;
    case E::Invalidate: lifecycle_invalidate(); break;
    case E::Preregister: lifecycle_preregister(); break;
    case E::Register: lifecycle_register(); break;
    case E::Configure: lifecycle_configure(); break;
    case E::PreBoot: lifecycle_preboot(); break;
    case E::Boot: lifecycle_boot(); break;
    case E::Postboot: lifecycle_postboot(); break;
    case E::Prestart: lifecycle_prestart(); break;
    case E::Start: lifecycle_start(); break;
    case E::Poststart: lifecycle_poststart(); break;
    case E::Ready: lifecycle_ready(); break;
    case E::Finished: lifecycle_finished(); break;
    case E::Premain: lifecycle_premain(); break;
    case E::Mainloop: lifecycle_mainloop(); break;
    case E::Postmain: lifecycle_postmain(); break;
    case E::Preshutdown: lifecycle_preshutdown(); break;
    case E::Shutdown: lifecycle_shutdown(); break;
  }
}

}  // namespace corvel
