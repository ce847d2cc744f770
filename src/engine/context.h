#pragma once
// Context: a path-scoped view of the engine. Every part that needs the engine holds a context:
// modules get the one they were opened in, and every service is one. A context forwards the
// engine's operations, adds its path as the origin of its signals, and owns attributes — its
// settings, loaded from and saved to the profile section named after its path.
//
// Settings are attributes and attributes are the settings: read them through attr<T>() each time
// instead of mirroring them in members, so `set`, a property panel and the profile all act on the
// same value.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/command.h"
#include "engine/lifecycle.h"
#include "engine/registry.h"
#include "engine/scheduler.h"
#include "engine/signals.h"
#include "engine/value.h"

namespace corvel {

class Engine;
class Service;
class Module;
class Channel;
using ServicePtr = std::shared_ptr<Service>;
using ModulePtr = std::shared_ptr<Module>;

class Context : public std::enable_shared_from_this<Context> {
public:
  Context(Engine& engine, std::string path);
  virtual ~Context() = default;

  Engine& engine() const { return m_engine; }
  const std::string& path() const { return m_path; }
  Context& root() const;
  // "Context('<path>')".
  virtual std::string context_text() const;

  // ---- attributes (settings) ----
  bool has_attr(const std::string& name) const;
  Value attr_value(const std::string& name) const;  // none when missing
  template <class T>
  T attr(const std::string& name) const { return attr_value(name).get<T>(); }
  void set_attr(const std::string& name, Value value);
  void erase_attr(const std::string& name);
  std::vector<std::pair<std::string, Value>> attributes() const;  // sorted by name

  // Reads a setting once: the attribute when present, else the stored value (converted to the
  // default's kind or `kind`), else the default; stores the result as the attribute.
  Value setting(Value::Kind kind, const std::string& name, const Value& fallback = {});
  template <class T>
  T setting(const std::string& name, T fallback) {
    return setting(Value(fallback).kind(), name, Value(fallback)).template get<T>();
  }

  // Writes every public persistent attribute into this context's profile section.
  void flush();
  Value read_persistent(Value::Kind kind, const std::string& key) const;
  void write_persistent(const std::string& key, const Value& value);
  void clear_persistent();

  // ---- active services, one per domain ----
  ServicePtr service(const std::string& domain) const;
  void set_service(const std::string& domain, ServicePtr service);

  // ---- paths ----
  std::string abs_path(const std::string& sub) const;
  std::shared_ptr<Context> derive(const std::string& sub);
  std::shared_ptr<Context> get_context(const std::string& path);
  std::vector<std::shared_ptr<Context>> subpaths() const;
  void close_subpaths();
  virtual void destroy();

  // ---- console ----
  // Runs a line (a line end is added when missing); returns the handed-on value.
  std::any operator()(const std::string& text);
  std::any console(const std::string& text);
  CommandBuilder console_command(const std::string& name);
  CommandBuilder console_command(std::vector<std::string> names);
  void console_command_remove(const std::vector<std::string>& names,
                              const std::vector<std::optional<std::string>>& input_types = {std::nullopt});

  // ---- registry ----
  virtual void register_object(const std::string& path, RegistryObjectPtr object);
  virtual void unregister_object(const std::string& path);
  RegistryObjectPtr lookup(const std::string& path) const;
  template <class T>
  std::shared_ptr<T> lookup_as(const std::string& path) const {
    return std::dynamic_pointer_cast<T>(lookup(path));
  }
  Matches find(const std::string& pattern) const;
  bool has_feature(const std::string& path) const { return lookup(path) != nullptr; }

  // ---- signals (the engine's hub; this context's path is the origin) ----
  template <class... Args, class... Given>
  void emit(const SignalType<Args...>& sig, Given&&... values) {
    signal_hub().emit(sig, m_path, std::forward<Given>(values)...);
  }
  template <class... Args, class F>
  [[nodiscard]] SignalConnection listen(const SignalType<Args...>& sig, Owner owner, F&& fn) {
    return signal_hub().listen(sig, owner, std::forward<F>(fn));
  }
  SignalHub& signal_hub() const;

  // ---- jobs, threads, channels ----
  JobPtr schedule(JobPtr job);
  JobPtr unschedule(const JobPtr& job);
  JobPtr console_function(const std::string& text);
  std::shared_ptr<Channel> channel(const std::string& name);

  // ---- modules ----
  ModulePtr get_open(const std::string& instance_path) const;
  ModulePtr open(const std::string& registered_path, const std::vector<Value>& args = {});
  ModulePtr open_as(const std::string& registered_path, const std::string& instance_path,
                    const std::vector<Value>& args = {});
  void close(const std::string& instance_path, const HookArgs& args = {});
  std::vector<std::pair<std::string, ModulePtr>> opened() const;
  void add_opened(const std::string& name, ModulePtr module);
  void remove_opened(const std::string& name);

protected:
  Engine& m_engine;
  const std::string m_path;

private:
  mutable std::mutex m_mutex;  // guards m_attrs, m_services, m_opened
  std::map<std::string, Value> m_attrs;
  std::map<std::string, std::weak_ptr<Service>> m_services;  // weak: a service is a context too
  std::vector<std::pair<std::string, ModulePtr>> m_opened;
};
using ContextPtr = std::shared_ptr<Context>;

// A one-run (or repeated) job that runs a command line through a context's console, replacing
// "{index}" and "{remaining}"; doubled braces give literal braces.
class ConsoleFunction final : public Job {
public:
  ConsoleFunction(Context& context, std::string command, std::optional<std::string> name = std::nullopt,
                  std::optional<int64_t> times = 1, double interval = 1.0, JobThread thread = JobThread::Default);
  std::string text() const override;
  void run() override;
  const std::string& command() const { return m_command; }
  int64_t index() const { return m_index; }

private:
  std::weak_ptr<Context> m_context;  // a timer whose context is gone does nothing
  std::string m_command;
  int64_t m_index = 1;
};

// Expands "{index}" and "{remaining}" in a timer command; throws ValueError on any other field.
std::string expand_placeholders(const std::string& command, int64_t index, int64_t remaining);

}  // namespace corvel
