#pragma once
// Plug-ins: objects the engine calls with a target and a lifecycle stage. Probing returns further
// plug-ins (added ahead of this one) and the service and module registry paths the plug-in
// serves. Returning true at the Invalidate stage withdraws the plug-in from every list.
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

  // Any engine stage; at Invalidate, true withdraws the plug-in.
  virtual bool engine_stage(Engine&, EngineLifecycle) { return false; }
  virtual void service_stage(Service&, ServiceLifecycle) {}
  virtual void module_stage(Module&, ModuleLifecycle) {}
};

}  // namespace corvel
