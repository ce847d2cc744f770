#pragma once
// Lifecycle stages and the base of every object that takes part in them. Hooks are virtual
// functions with empty bodies: an object overrides the ones it cares about, a missing hook does
// nothing. Declared signal and lookup listeners are listed in declare_listeners() and attached and
// detached by the engine with the object's lifecycle.
#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/signals.h"
#include "engine/value.h"

namespace corvel {

class Channel;
class Engine;
class Service;
class Module;
class Context;
class RegistryObject;

enum class EngineLifecycle : int {
  Probeplugins = 10,
  PreCLI = 20,
  CLI = 25,
  Invalidate = 50,
  Preregister = 100,
  Register = 101,
  Configure = 102,
  PreBoot = 200,
  Boot = 201,
  Postboot = 202,
  Prestart = 300,
  Start = 301,
  Poststart = 302,
  Ready = 303,
  Finished = 304,
  Premain = 400,
  Mainloop = 401,
  Postmain = 402,
  Preshutdown = 900,
  Shutdown = 1000,
};

enum class ServiceLifecycle : int {
  Probeplugins = 10,
  Added = 50,
  Attached = 100,
  Assigned = 101,
  Detached = 200,
  Shutdown = 1000,
};

enum class ModuleLifecycle : int {
  Probeplugins = 10,
  Opened = 100,
  Closed = 200,
  Shutdown = 1000,
};

// Every engine stage a transition visits, in order (Probeplugins is never visited).
const std::vector<EngineLifecycle>& engine_stages();
std::string stage_name(EngineLifecycle s);
std::string stage_name(ServiceLifecycle s);
std::string stage_name(ModuleLifecycle s);

// Extra arguments of a service or module transition, handed to every hook of it.
struct HookArgs {
  std::vector<Value> args;
  std::map<std::string, Value> named;
  Channel* channel = nullptr;
};

// A registry lookup match: (object, path, last path segment).
struct Match {
  std::shared_ptr<RegistryObject> object;
  std::string path;
  std::string last;
};
using Matches = std::vector<Match>;

// What an object lists in declare_listeners(): its signal handlers, through the same typed handles
// as listen(), and its lookup handlers.
//
//   void declare_listeners(Listeners& l) override {
//     l.signal(can_rx, [this](const std::string& origin, const canio::Message& m) { … });
//   }
class Listeners {
public:
  using LookupHandler = std::function<void(const Matches& now, const Matches* before)>;

  struct SignalEntry {
    std::string name;
    detail::ErasedHandler handler;
  };
  struct LookupEntry {
    std::string pattern;
    LookupHandler handler;
  };

  template <class... Args, class F>
  void signal(const SignalType<Args...>& sig, F&& handler) {
    m_signals.push_back({sig.name, detail::adapt_signal_handler<Args...>(sig.name, std::forward<F>(handler))});
  }
  void lookup(std::string pattern, LookupHandler handler) {
    m_lookups.push_back({std::move(pattern), std::move(handler)});
  }
  const std::vector<SignalEntry>& signals() const { return m_signals; }
  const std::vector<LookupEntry>& lookups() const { return m_lookups; }

private:
  std::vector<SignalEntry> m_signals;
  std::vector<LookupEntry> m_lookups;
};

class LifecycleObject {
public:
  virtual ~LifecycleObject() = default;

  // Name used in lifecycle reports ("Module %s: engine-boot").
  virtual std::string lifecycle_name() const;

  // Engine stages. The dispatcher calls the named hook for the stage.
  void engine_hook(EngineLifecycle stage);
  virtual void lifecycle_precli() {}
  virtual void lifecycle_cli() {}
  virtual void lifecycle_invalidate() {}
  virtual void lifecycle_preregister() {}
  virtual void lifecycle_register() {}
  virtual void lifecycle_configure() {}
  virtual void lifecycle_preboot() {}
  virtual void lifecycle_boot() {}
  virtual void lifecycle_postboot() {}
  virtual void lifecycle_prestart() {}
  virtual void lifecycle_start() {}
  virtual void lifecycle_poststart() {}
  virtual void lifecycle_ready() {}
  virtual void lifecycle_finished() {}
  virtual void lifecycle_premain() {}
  virtual void lifecycle_mainloop() {}
  virtual void lifecycle_postmain() {}
  virtual void lifecycle_preshutdown() {}
  virtual void lifecycle_shutdown() {}

  // Service stages (called on a service and on its delegates).
  virtual void service_added(const HookArgs&) {}
  virtual void service_attach(const HookArgs&) {}
  virtual void service_assigned(const HookArgs&) {}
  virtual void service_detach(const HookArgs&) {}
  virtual void service_shutdown(const HookArgs&) {}

  // Module stages (called on a module and on its delegates).
  virtual void module_open(const HookArgs&) {}
  virtual void module_close(const HookArgs&) {}
  virtual void module_shutdown(const HookArgs&) {}

  // Signal and lookup handlers that follow this object's lifecycle.
  virtual void declare_listeners(Listeners&) {}

  EngineLifecycle engine_position = EngineLifecycle::Probeplugins;
  ServiceLifecycle service_position = ServiceLifecycle::Probeplugins;
  ModuleLifecycle module_position = ModuleLifecycle::Probeplugins;
  // Which position kinds have been set (a module's own kind wins in update_linked_lifecycles).
  bool has_module_position = false;
  bool has_service_position = false;
};

}  // namespace corvel
