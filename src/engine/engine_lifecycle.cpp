// Moving the engine, services and modules (with their delegates and plug-ins) through their stages.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/text.h"

namespace corvel {

namespace {

// Appends the plug-in only when that same pointer is not in the list yet. A plug-in probed twice
// is therefore filed once, at its first position.
template <class List>
void add_unique(List& list, const PluginPtr& p) {
  if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

// Finds the plug-in list filed under path by a linear search. When the path is missing, an empty
// list is appended and returned, so the paths keep the order in which they were first seen.
std::vector<PluginPtr>& filed(std::vector<std::pair<std::string, std::vector<PluginPtr>>>& table,
                              const std::string& path) {
  for (auto& [p, list] : table)
    if (p == path) return list;
  table.emplace_back(path, std::vector<PluginPtr>{});
  return table.back().second;
}

// The read-only form of filed. It gives nullptr when the object has no registered path, or when no
// plug-in was filed for it, and it never adds an entry.
const std::vector<PluginPtr>* filed_const(const std::vector<std::pair<std::string, std::vector<PluginPtr>>>& table,
                                          const std::optional<std::string>& path) {
  if (!path) return nullptr;
  for (const auto& [p, list] : table)
    if (p == *path) return &list;
  return nullptr;
}

}  // namespace

// Plug-ins that this plug-in reports through probe_plugins are added first, depth first, so they
// are filed ahead of it. A plug-in that names no service and no module goes into the engine list.
// Otherwise it is filed under each named path and is left out of the engine list. For example,
// services ["a","b"] with no modules files it under "a" and under "b".
void Engine::add_plugin(const PluginPtr& plugin) {
  m_log->debug("Probing plugin {}", plugin->name());
  for (const auto& p : plugin->probe_plugins(*this)) add_plugin(p);
  auto services = plugin->probe_services(*this);
  auto modules = plugin->probe_modules(*this);
  if (services.empty() && modules.empty()) {
    add_unique(m_engine_plugins, plugin);
    return;
  }
  m_log->debug("plugin {}: Found modules [{}] and services [{}]", plugin->name(), fmt::join(modules, ", "),
               fmt::join(services, ", "));
  for (const auto& s : services) add_unique(filed(m_service_plugins, s), plugin);
  for (const auto& m : modules) add_unique(filed(m_module_plugins, m), plugin);
}

// Collects the object first, then each delegate owned by it, each followed by its own delegates,
// in the order the pairs were added. For example, with pairs (A,E), (B,A), (C,E), the result for E
// is [E, A, B, C].
std::vector<LifecycleObject*> Engine::get_linked_objects(LifecycleObject& object) const {
  std::vector<LifecycleObject*> out{&object};
  for (const auto& [delegate, owner] : m_delegates) {
    if (owner != &object) continue;
    auto sub = get_linked_objects(*delegate);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// Gathers the signal and lookup listeners that the object declares and registers them with the
// object as owner. detach_listeners can then remove them all by that owner alone.
void Engine::attach_listeners(LifecycleObject& object) {
  Listeners l;
  object.declare_listeners(l);
  for (const auto& s : l.signals()) m_signals.add(s.name, s.handler, &object);
  for (const auto& k : l.lookups()) add_lookup(k.pattern, k.handler, &object);
}

void Engine::detach_listeners(LifecycleObject& object) {
  m_signals.detach_owner(&object);
  remove_lookups(&object);
}

// A repeated (delegate, owner) pair or a self-link throws EngineError before anything is stored.
// After the pair is stored, the owner's positions are replayed so that the new delegate catches up
// to the owner's current stage.
void Engine::add_delegate(LifecycleObject& delegate, LifecycleObject& owner) {
  for (const auto& [d, o] : m_delegates)
    if (d == &delegate && o == &owner)
      throw EngineError(fmt::format("{} is already a delegate of {}", delegate.lifecycle_name(), owner.lifecycle_name()));
  if (&delegate == &owner) throw EngineError(fmt::format("{} is already linked with self", delegate.lifecycle_name()));
  m_delegates.emplace_back(&delegate, &owner);
  update_linked_lifecycles(owner);
}

// Walks the pairs backwards and erases every matching one, detaching the delegate's listeners each
// time. erase(std::next(it).base()) removes the element that it points to. Wrapping the result
// again gives the next element in reverse order, so the loop neither skips nor repeats an element.
// The delegate's stage positions are left as they are.
void Engine::remove_delegate(LifecycleObject& delegate, LifecycleObject& owner) {
  for (auto it = m_delegates.rbegin(); it != m_delegates.rend();) {
    if (it->first == &delegate && it->second == &owner) {
      detach_listeners(delegate);
      it = decltype(it)(m_delegates.erase(std::next(it).base()));
    } else {
      ++it;
    }
  }
}

// Picks the kind of lifecycle in this order: module position, then service position, then engine
// position. An object that has a module position but is not a Module falls through to the next
// check.
void Engine::update_linked_lifecycles(LifecycleObject& object) {
  if (object.has_module_position) {
    if (auto* m = dynamic_cast<Module*>(&object)) return set_module_lifecycle(*m, object.module_position);
  }
  if (object.has_service_position) {
    if (auto* s = dynamic_cast<Service*>(&object)) return set_service_lifecycle(*s, object.service_position);
  }
  // An engine-stage owner: bring every linked object up to its position (no plug-in calls).
  EngineLifecycle end = object.engine_position;
  if (end == EngineLifecycle::Probeplugins) return;
  // Goes stage by stage, so every linked object passes stage S before any of them enters the next
  // stage. Objects already at or past a stage are skipped.
  for (auto stage : engine_stages()) {
    if (stage > end) break;
    for (auto* linked : get_linked_objects(object))
      if (linked->engine_position < stage) engine_stage_object(*linked, stage);
  }
}

void Engine::engine_stage_object(LifecycleObject& obj, EngineLifecycle stage) {
  auto ch = channel("engine-lifecycle");
  std::string name = to_lower(stage_name(stage));
  // The position is set before the hook runs, so a nested transition started by the hook compares
  // against the new stage and does not run this stage again.
  obj.engine_position = stage;
  if (ch->listened()) ch->send("engine-" + name);
  m_log->debug("Module {}: engine-{}", obj.lifecycle_name(), name);
  obj.engine_hook(stage);
  if (stage == EngineLifecycle::Boot) {
    m_log->debug("Module {}: command attach", obj.lifecycle_name());
    m_log->debug("Module {}: signal attach", obj.lifecycle_name());
    m_log->debug("Module {}: lookup attach", obj.lifecycle_name());
    attach_listeners(obj);
  } else if (stage == EngineLifecycle::Preshutdown || stage == EngineLifecycle::Shutdown) {
    detach_listeners(obj);
  }
}

// Each list is walked in reverse over a copy, so the last-added plug-in is called first, and hooks
// that change the list do not disturb the walk. The engine list goes first, then the service
// lists, then the module lists. At Invalidate, plug-ins whose invalidate returns true are removed
// once the pass ends.
void Engine::call_plugins_for_stage(EngineLifecycle stage) {
  auto ch = channel("engine-lifecycle");
  if (ch->listened()) ch->send("(plugin) engine-" + to_lower(stage_name(stage)));
  bool invalidate = stage == EngineLifecycle::Invalidate;
  auto pass = [&](std::vector<PluginPtr>& list) {
    std::vector<PluginPtr> withdrawn;
    auto copy = list;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
      if (!invalidate) (*it)->engine_stage(*this, stage);
      else if ((*it)->invalidate(*this)) withdrawn.push_back(*it);
    }
    for (const auto& w : withdrawn) std::erase(list, w);
  };
  pass(m_engine_plugins);
  for (auto& [path, list] : m_service_plugins) pass(list);
  for (auto& [path, list] : m_module_plugins) pass(list);
}

// For each stage up to end, the engine and its delegates take the stage first, then the plug-ins
// are called. The plug-ins are called only when the engine started below that stage. For example,
// going from Boot to Start stages Postboot and then Start. m_finished stops the loop once final
// shutdown is done.
void Engine::set_engine_lifecycle(EngineLifecycle end) {
  EngineLifecycle start = engine_position;
  m_log->debug("Set engine lifecycle {} -> {}", stage_name(start), stage_name(end));
  for (auto stage : engine_stages()) {
    if (stage > end || m_finished) break;
    for (auto* obj : get_linked_objects(*this))
      if (obj->engine_position < stage) engine_stage_object(*obj, stage);
    if (start < stage) {
      // A transition started from a hook (quit at Postmain) has offered the later stages already.
      {
        // The check and the record happen under the lock, but the plug-in call happens after the
        // lock is released. A hook that starts another transition can therefore take the lock
        // again without deadlocking.
        std::lock_guard lock(m_offered_lock);
        if (std::find(m_offered.begin(), m_offered.end(), stage) != m_offered.end()) continue;
        m_offered.push_back(stage);
      }
      call_plugins_for_stage(stage);
    }
  }
}

// The steps run in a fixed order: Added, Detach, Attach, Assigned, Shutdown. Each step first runs
// the hook on every linked object that is behind, then calls the plug-ins filed under the
// service's registered path, only when the local start was behind. start is moved forward so that
// later steps see the service's updated position.
void Engine::set_service_lifecycle(Service& service, ServiceLifecycle end, const HookArgs& args) {
  using S = ServiceLifecycle;
  auto ch = channel("service-lifecycle");
  bool say = ch->listened();
  ServiceLifecycle start = service.service_position;
  m_log->debug("Service {}@{} {} => {}", service.text(), service.path(), stage_name(start), stage_name(end));
  auto plugins = [&](S stage) {
    if (auto* list = filed_const(m_service_plugins, service.registered_path())) {
      auto copy = *list;
      for (const auto& p : copy) p->service_stage(service, stage);
    }
  };
  // Assigned also counts as attached. Going from Assigned to Attached therefore runs no detach or
  // attach hook; only the final mark lowers the position.
  auto is_attached = [](S s) { return s == S::Attached || s == S::Assigned; };
  auto linked = get_linked_objects(service);
  auto mark = [](LifecycleObject* o, S s) {
    o->service_position = s;
    o->has_service_position = true;
  };
  // 1. Added
  if (S::Added <= end) {
    for (auto* o : linked)
      if (o->service_position < S::Added) {
        mark(o, S::Added);
        if (say) ch->send(fmt::format("service-added: {}", o->lifecycle_name()));
        o->service_added(args);
      }
    if (start < S::Added) {
      start = S::Added;
      if (say) ch->send(fmt::format("(plugin) service-added: {}", service.text()));
      m_log->debug("registered_path={} Service plugins", service.registered_path().value_or("None"));
      plugins(S::Added);
    }
  }
  // 2. Detach
  if (!is_attached(end)) {
    for (auto* o : linked)
      if (is_attached(o->service_position)) {
        mark(o, S::Detached);
        if (say) ch->send(fmt::format("service-detach: {}", o->lifecycle_name()));
        o->service_detach(args);
        // Listeners are removed after service_detach, so that hook still runs with its listeners
        // connected.
        detach_listeners(*o);
      }
    if (is_attached(start)) {
      if (say) ch->send(fmt::format("(plugin) service-service_detach: {}", service.text()));
      start = S::Detached;
      plugins(S::Detached);
    }
  }
  // 3. Attach
  if (is_attached(end)) {
    for (auto* o : linked)
      if (!is_attached(o->service_position)) {
        mark(o, S::Attached);
        if (say) ch->send(fmt::format("service-service_attach: {}", o->lifecycle_name()));
        o->service_attach(args);
        // Listeners are connected only after service_attach has run.
        attach_listeners(*o);
      }
    if (!is_attached(start)) {
      if (say) ch->send(fmt::format("(plugin) service-attach: {}", service.text()));
      start = S::Attached;
      plugins(S::Attached);
    }
  }
  // 4. Assigned
  if (end == S::Assigned) {
    for (auto* o : linked)
      if (o->service_position == S::Attached) {
        mark(o, S::Assigned);
        if (say) ch->send(fmt::format("service-assigned: {}", o->lifecycle_name()));
        o->service_assigned(args);
      }
    if (start == S::Attached) {
      start = S::Assigned;
      if (say) ch->send(fmt::format("(plugin) service-assigned: {}", service.text()));
      plugins(S::Assigned);
    }
  }
  // 5. Shutdown
  if (end == S::Shutdown) {
    for (auto* o : linked)
      if (o->service_position < S::Shutdown) {
        mark(o, S::Shutdown);
        if (say) ch->send(fmt::format("service-shutdown: {}", o->lifecycle_name()));
        o->service_shutdown(args);
      }
    if (start < S::Shutdown) {
      if (say) ch->send(fmt::format("(plugin) service-shutdown: {}", service.text()));
      start = S::Shutdown;
      // The service leaves the engine's tables before its Shutdown plug-ins are called.
      remove_service(service);
      plugins(S::Shutdown);
    }
  }
  // Every linked object ends at end, including objects that no step touched.
  for (auto* o : linked) mark(o, end);
}

// Runs the same pattern in three steps: Opened, Closed, Shutdown. Each step runs when end reaches
// it. Linked objects get the hook first, then the plug-ins filed under the module's registered
// path.
void Engine::set_module_lifecycle(Module& module, ModuleLifecycle end, const HookArgs& args) {
  using M = ModuleLifecycle;
  auto ch = channel("module-lifecycle");
  bool say = ch->listened();
  ModuleLifecycle start = module.module_position;
  auto plugins = [&](M stage) {
    if (auto* list = filed_const(m_module_plugins, module.registered_path())) {
      auto copy = *list;
      for (const auto& p : copy) p->module_stage(module, stage);
    }
  };
  auto linked = get_linked_objects(module);
  auto mark = [](LifecycleObject* o, M s) {
    o->module_position = s;
    o->has_module_position = true;
  };
  if (M::Opened <= end) {
    for (auto* o : linked)
      if (o->module_position < M::Opened) {
        mark(o, M::Opened);
        if (say) ch->send(fmt::format("module-open: {}", o->lifecycle_name()));
        o->module_open(args);
        attach_listeners(*o);
      }
    if (start < M::Opened) {
      if (say) ch->send(fmt::format("(plugin) module-open: {}", module.text()));
      // The module is registered as opened in its context under its name before the Opened
      // plug-ins run.
      module.context().add_opened(module.name(), module.shared_from_this());
      plugins(M::Opened);
    }
  }
  if (M::Closed <= end) {
    for (auto* o : linked)
      if (o->module_position < M::Closed) {
        mark(o, M::Closed);
        if (say) ch->send(fmt::format("module-module_close: {}", module.text()));
        o->module_close(args);
        detach_listeners(*o);
      }
    if (start < M::Closed) {
      if (say) ch->send(fmt::format("(plugin) module-module_close: {}", module.text()));
      // This reference keeps the module alive when remove_opened drops the context's reference,
      // and while the Closed plug-ins run.
      auto keep = module.shared_from_this();
      module.context().remove_opened(module.name());
      plugins(M::Closed);
    }
  }
  if (end == M::Shutdown) {
    for (auto* o : linked)
      if (o->module_position < M::Shutdown) {
        mark(o, M::Shutdown);
        if (say) ch->send(fmt::format("module-shutdown: {}", o->lifecycle_name()));
        o->module_shutdown(args);
      }
    if (start < M::Shutdown) {
      if (say) ch->send(fmt::format("(plugin) module-shutdown: {}", module.text()));
      plugins(M::Shutdown);
    }
  }
  // Forces end onto every linked object, whatever the steps did.
  for (auto* o : linked) mark(o, end);
}

}  // namespace corvel
