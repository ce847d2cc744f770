#pragma once
// Plug-ins: objects the engine calls with a target and a lifecycle stage. Probing returns further
// plug-ins (added ahead of this one) and the service and module registry paths the plug-in
// serves. At the Invalidate stage the engine asks invalidate() instead of calling engine_stage():
// true withdraws the plug-in from every list, so it is never called again.
#include <memory>
#include <string>
#include <vector>

#include "engine/lifecycle.h"

namespace corvel {

class Engine;
class Service;
class Module;
class Plugin;
using PluginPtr = std::shared_ptr<Plugin>;

class Plugin {
public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;

  // engine Probeplugins: further plug-ins to add before this one.
  virtual std::vector<PluginPtr> probe_plugins(Engine&) { return {}; }
  // service Probeplugins: provider paths whose services this plug-in serves.
  virtual std::vector<std::string> probe_services(Engine&) { return {}; }
  // module Probeplugins: module registry paths this plug-in serves.
  virtual std::vector<std::string> probe_modules(Engine&) { return {}; }

  // Every engine stage but Invalidate.
  virtual void engine_stage(Engine&, EngineLifecycle) {}
  // The Invalidate stage: true withdraws the plug-in (its features are missing).
  virtual bool invalidate(Engine&) { return false; }
  virtual void service_stage(Service&, ServiceLifecycle) {}
  virtual void module_stage(Module&, ModuleLifecycle) {}
};

}  // namespace corvel
