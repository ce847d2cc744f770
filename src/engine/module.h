#pragma once
// Module: an openable thing (chiefly windows and the GUI itself) created on demand from a factory
// in the registry, kept in its context's table of open modules, closed and finalized through the
// module lifecycle.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/lifecycle.h"
#include "engine/registry.h"

namespace corvel {

class Context;

class Module : public LifecycleObject, public std::enable_shared_from_this<Module> {
public:
  Module(Context& context, std::string name, std::optional<std::string> registered_path = std::nullopt);

  Context& context() const { return m_context; }
  const std::string& name() const { return m_name; }
  const std::optional<std::string>& registered_path() const { return m_registered_path; }
  void set_registered_path(std::optional<std::string> p) { m_registered_path = std::move(p); }
  const std::string& state() const { return m_state; }
  void set_state(std::string s) { m_state = std::move(s); }

  // Called when an already open module is opened again.
  virtual void restore(const std::vector<Value>& args) {}
  // Delegates the module lists when it is opened.
  virtual std::vector<LifecycleObject*> delegates() { return {}; }

  void add_module_delegate(LifecycleObject& delegate);
  void remove_module_delegate(LifecycleObject& delegate);

  virtual std::string kind() const { return "Module"; }
  std::string text() const;
  std::string lifecycle_name() const override { return text(); }

private:
  Context& m_context;
  std::string m_name;
  std::optional<std::string> m_registered_path;
  std::string m_state = "init";
};
using ModulePtr = std::shared_ptr<Module>;

// A module factory filed under 'module/<name>' or 'window/<name>'.
class ModuleFactory final : public RegistryObject {
public:
  using Factory = std::function<ModulePtr(Context&, const std::string& instance_path, const std::vector<Value>& args)>;
  ModuleFactory(std::string name, Factory factory) : m_name(std::move(name)), m_factory(std::move(factory)) {}
  ModulePtr make(Context& c, const std::string& path, const std::vector<Value>& args) const {
    return m_factory(c, path, args);
  }
  std::string text() const override { return m_name; }
  std::string type_name() const override { return "module factory"; }

private:
  std::string m_name;
  Factory m_factory;
};

}  // namespace corvel
