/*
 * Implements the path-scoped Context, which keeps its attributes, active services and opened
 * modules behind one mutex and hands most other work to the Engine, passing its own path along. A
 * setting is read from the cached attribute first. Failing that, names not starting with "_" are
 * read from the engine's persistent store, converted to the requested kind and cached back as an
 * attribute. flush later writes those attributes back to the store. ConsoleFunction is a scheduled
 * job that expands "{index}" and "{remaining}" and runs the line through its context's console,
 * but only while that context is still alive.
 */
#include "engine/context.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/module.h"
#include "engine/service.h"
#include "engine/settings.h"

namespace corvel {

Context::Context(Engine& engine, std::string path) : m_engine(engine), m_path(std::move(path)) {}

Context& Context::root() const { return m_engine.root(); }

std::string Context::context_text() const { return fmt::format("Context('{}')", m_path); }

bool Context::has_attr(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  return m_attrs.count(name) > 0;
}

Value Context::attr_value(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_attrs.find(name);
  return it == m_attrs.end() ? Value() : it->second;
}

void Context::set_attr(const std::string& name, Value value) {
  std::lock_guard lock(m_mutex);
  m_attrs[name] = std::move(value);
}

void Context::erase_attr(const std::string& name) {
  std::lock_guard lock(m_mutex);
  m_attrs.erase(name);
}

std::vector<std::pair<std::string, Value>> Context::attributes() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy taken under the lock, in the std::map's name order, so callers such as flush
  // can loop over it without holding m_mutex.
  return {m_attrs.begin(), m_attrs.end()};
}

namespace {

// None values and values already of the target kind pass through unchanged, and any pair not
// handled below also returns v unchanged, so the result can still be of another kind. Real 3.9 to
// Int truncates to 3; the Text "false" to Bool gives true because only the empty text is false;
// any kind becomes Text through str().
Value convert_to(Value::Kind kind, const Value& v) {
  if (v.is_none() || v.kind() == kind) return v;
  switch (kind) {
    case Value::Kind::Real:
      if (v.is_int() || v.is_bool()) return Value(v.to_real());
      break;
    case Value::Kind::Int:
      if (v.is_real()) return Value(static_cast<int64_t>(v.as_real()));
      if (v.is_bool()) return Value(static_cast<int64_t>(v.as_bool()));
      break;
    case Value::Kind::Bool:
      if (v.is_number()) return Value(v.to_real() != 0.0);
      if (v.is_text()) return Value(!v.as_text().empty());
      break;
    case Value::Kind::Text:
      return Value(v.str());
    default:
      break;
  }
  return v;
}

// Only these five kinds are written by flush; attributes of any other kind stay in memory only.
bool persistent_kind(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text:
    case Value::Kind::Int:
    case Value::Kind::Real:
    case Value::Kind::Bool:
    case Value::Kind::List:
      return true;
    default:
      return false;
  }
}

}  // namespace

Value Context::setting(Value::Kind kind, const std::string& name, const Value& fallback) {
  {
    std::lock_guard lock(m_mutex);
    auto it = m_attrs.find(name);
    // A cached non-none attribute wins and is returned without conversion to kind, so the store is
    // consulted at most once per name until the attribute is erased or set to none.
    if (it != m_attrs.end() && !it->second.is_none()) return it->second;
  }
  Value v = fallback;
  // Names starting with "_" are never read from the store and get the fallback, converted below.
  if (!name.starts_with("_")) {
    // A None kind reads the stored value as Text and skips the conversion step below.
    Value::Kind read_kind = kind == Value::Kind::None ? Value::Kind::Text : kind;
    v = m_engine.settings().read_persistent(read_kind, m_path, name, fallback);
  }
  if (kind != Value::Kind::None) v = convert_to(kind, v);
  // The lock was released before the store read; set_attr takes it again to cache the result.
  set_attr(name, v);
  return v;
}

void Context::flush() {
  auto& store = m_engine.settings();
  // Loops over a snapshot, so attributes changed during the writes are not seen. Names absent from
  // the attributes are left in the store as they are.
  for (const auto& [name, value] : attributes()) {
    if (name.starts_with("_") || !persistent_kind(value)) continue;
    store.write_persistent(m_path, name, value);
  }
}

Value Context::read_persistent(Value::Kind kind, const std::string& key) const {
  return m_engine.settings().read_persistent(kind, m_path, key, Value());
}

void Context::write_persistent(const std::string& key, const Value& value) {
  m_engine.settings().write_persistent(m_path, key, value);
}

void Context::clear_persistent() { m_engine.settings().clear_persistent(m_path); }

ServicePtr Context::service(const std::string& domain) const {
  std::lock_guard lock(m_mutex);
  auto it = m_services.find(domain);
  // Entries are weak, so a service that has been destroyed yields nullptr here just like a missing
  // domain.
  return it == m_services.end() ? nullptr : it->second.lock();
}

void Context::set_service(const std::string& domain, ServicePtr service) {
  std::lock_guard lock(m_mutex);
  // Passing a null service removes the domain instead of storing an empty pointer.
  if (service) m_services[domain] = service;
  else m_services.erase(domain);
}

// A leading "/" makes sub absolute by dropping the slash: "/a/b" gives "a/b". From the root ("/")
// or an empty path, "x" stays "x". From "mod", "x" gives "mod/x".
std::string Context::abs_path(const std::string& sub) const {
  if (sub.starts_with("/")) return sub.substr(1);
  if (m_path == "/" || m_path.empty()) return sub;
  return m_path + "/" + sub;
}

std::shared_ptr<Context> Context::derive(const std::string& sub) { return m_engine.get_context(abs_path(sub)); }

std::shared_ptr<Context> Context::get_context(const std::string& path) { return m_engine.get_context(path); }

std::vector<std::shared_ptr<Context>> Context::subpaths() const {
  std::vector<std::shared_ptr<Context>> out;
  for (const auto& [path, ctx] : m_engine.contexts())
    if (path.starts_with(m_path)) out.push_back(ctx);
  return out;
}

void Context::close_subpaths() {
  // Only drops the engine's entries; contexts stay alive while anyone holds a pointer to them.
  for (const auto& ctx : subpaths()) m_engine.remove_context(ctx->path());
}

void Context::destroy() {
  // Clears this path's stored section first, then removes every context found by subpaths, this
  // one included.
  clear_persistent();
  close_subpaths();
}

std::any Context::operator()(const std::string& text) {
  // Adds the line end only to non-empty text that lacks one; empty text is passed on unchanged.
  if (!text.empty() && text.back() != '\n') return m_engine.console(text + "\n", *this);
  return m_engine.console(text, *this);
}

std::any Context::console(const std::string& text) { return m_engine.console(text, *this); }

CommandBuilder Context::console_command(const std::string& name) {
  return CommandBuilder(*this, std::vector<std::string>{name});
}

CommandBuilder Context::console_command(std::vector<std::string> names) {
  return CommandBuilder(*this, std::move(names));
}

void Context::console_command_remove(const std::vector<std::string>& names,
                                     const std::vector<std::optional<std::string>>& input_types) {
  // Removes every type and name pair; the default single nullopt type gives "command/None/<name>".
  for (const auto& t : input_types)
    for (const auto& n : names) unregister_object("command/" + t.value_or("None") + "/" + n);
}

void Context::register_object(const std::string& path, RegistryObjectPtr object) {
  m_engine.register_object(path, std::move(object));
}

void Context::unregister_object(const std::string& path) { m_engine.unregister_object(path); }

RegistryObjectPtr Context::lookup(const std::string& path) const { return m_engine.lookup(path); }

Matches Context::find(const std::string& pattern) const { return m_engine.find(pattern); }

SignalHub& Context::signal_hub() const { return m_engine.signals(); }

JobPtr Context::schedule(JobPtr job) { return m_engine.schedule(std::move(job)); }
JobPtr Context::unschedule(const JobPtr& job) { return m_engine.unschedule(job); }

JobPtr Context::console_function(const std::string& text) {
  // Uses ConsoleFunction's defaults: one run, 1.0 interval, default thread.
  return m_engine.schedule(std::make_shared<ConsoleFunction>(*this, text));
}

std::shared_ptr<Channel> Context::channel(const std::string& name) { return m_engine.channel(name); }

ModulePtr Context::get_open(const std::string& instance_path) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [name, m] : m_opened)
    if (name == instance_path) return m;
  return nullptr;
}

ModulePtr Context::open(const std::string& registered_path, const std::vector<Value>& args) {
  return open_as(registered_path, registered_path, args);
}

ModulePtr Context::open_as(const std::string& registered_path, const std::string& instance_path,
                           const std::vector<Value>& args) {
  // Reopening an instance path that is already open restores the existing module with the new args
  // and returns that same pointer.
  if (auto existing = get_open(instance_path)) {
    existing->restore(args);
    return existing;
  }
  auto factory = std::dynamic_pointer_cast<ModuleFactory>(lookup(registered_path));
  // The registry entry must be a ModuleFactory; an unknown path or an object of another type
  // throws ValueError.
  if (!factory) throw ValueError(fmt::format("No module registered under {}", registered_path));
  auto module = factory->make(*this, instance_path, args);
  module->set_registered_path(registered_path);
  // Delegates are attached to the engine before the Opened lifecycle change.
  for (auto* d : module->delegates()) m_engine.add_delegate(*d, *module);
  m_engine.set_module_lifecycle(*module, ModuleLifecycle::Opened);
  return module;
}

void Context::close(const std::string& instance_path, const HookArgs& args) {
  // Does nothing when no module is open under instance_path.
  if (auto m = get_open(instance_path)) m_engine.set_module_lifecycle(*m, ModuleLifecycle::Closed, args);
}

std::vector<std::pair<std::string, ModulePtr>> Context::opened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

void Context::add_opened(const std::string& name, ModulePtr module) {
  std::lock_guard lock(m_mutex);
  // A name already present has its module replaced in place and keeps its position; a new name is
  // appended.
  for (auto& e : m_opened)
    if (e.first == name) {
      e.second = std::move(module);
      return;
    }
  m_opened.emplace_back(name, std::move(module));
}

void Context::remove_opened(const std::string& name) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_opened, [&](const auto& e) { return e.first == name; });
}

// ---- ConsoleFunction ----

std::string expand_placeholders(const std::string& command, int64_t index, int64_t remaining) {
  std::string out;
  out.reserve(command.size());
  // Example: "run {index}/{remaining} {{x}}" with index 2 and remaining 3 gives "run 2/3 {x}".
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '{') {
      if (i + 1 < command.size() && command[i + 1] == '{') {
        out += '{';
        ++i;
        continue;
      }
      // The field is whatever lies before the next '}', so "{ index }" is an unknown field and
      // "{index" with no closing brace throws.
      auto close = command.find('}', i);
      if (close == std::string::npos) throw ValueError("Single '{' encountered in format string");
      std::string field = command.substr(i + 1, close - i - 1);
      if (field == "index") out += std::to_string(index);
      else if (field == "remaining") out += std::to_string(remaining);
      else throw ValueError(fmt::format("unknown placeholder '{}'", field));
      // Moves to the closing brace; the loop's ++i then steps past it.
      i = close;
    } else if (c == '}') {
      if (i + 1 < command.size() && command[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      // A lone '}' throws, matching the rule for a lone '{'.
      throw ValueError("Single '}' encountered in format string");
    } else {
      out += c;
    }
  }
  return out;
}

ConsoleFunction::ConsoleFunction(Context& context, std::string command, std::optional<std::string> name,
                                 std::optional<int64_t> times, double interval, JobThread thread)
    : Job(std::move(name), {}, interval, times, thread),
      m_context(context.weak_from_this()),
      m_command(std::move(command)) {}

// Shows newlines as the two characters "\n" so a multi-line command prints as a single line.
std::string ConsoleFunction::text() const {
  std::string out;
  for (char c : m_command) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void ConsoleFunction::run() {
  auto ctx = m_context.lock();
  if (!ctx) return;
  // m_index starts at 1 and is post-incremented, so the first run expands "{index}" to 1, the
  // second to 2, and so on.
  int64_t index = m_index++;
  ctx->console(expand_placeholders(m_command, index, remaining()));
}

}  // namespace corvel
