// The registry side of the engine: registration, searches across the active services and the
// engine, features, and the lookup listeners told about changes by the clean job.
#include <fmt/format.h>
#include <re2/re2.h>

#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel {

namespace {

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

std::vector<std::pair<std::string, std::shared_ptr<Service>>> Engine::active_services_snapshot() const {
  std::vector<std::pair<std::string, std::shared_ptr<Service>>> out;
  for (const auto& [path, obj] : m_registry.snapshot()) {
    if (!path.starts_with("service/") || !path.ends_with("/active")) continue;
    auto svc = std::dynamic_pointer_cast<Service>(obj);
    if (!svc) continue;
    std::string domain = path.substr(8, path.size() - 8 - 7);
    // Only the service the engine currently has active in the domain counts.
    if (const_cast<Engine*>(this)->root().service(domain) != svc) continue;
    out.emplace_back(domain, svc);
  }
  return out;
}

void Engine::register_object(const std::string& path, RegistryObjectPtr object) {
  m_registry.set(path, object);
  if (object) object->sub_register(root());
  lookup_change(path);
}

void Engine::unregister_object(const std::string& path) {
  m_registry.erase(path);
  lookup_change(path);
}

RegistryObjectPtr Engine::lookup(const std::string& path) const {
  for (const auto& [domain, svc] : active_services_snapshot())
    if (auto obj = svc->own_registry().get(path)) return obj;
  return m_registry.get(path);
}

Matches Engine::find(const std::string& pattern) const {
  Matches out;
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  re2::RE2 re(pattern, opts);
  if (!re.ok()) throw ValueError(fmt::format("bad pattern '{}': {}", pattern, re.error()));
  auto scan = [&](const Registry& r) {
    for (auto& [path, obj] : r.snapshot()) {
      re2::StringPiece input(path);
      if (re2::RE2::Consume(&input, re)) out.push_back({obj, path, last_segment(path)});
    }
  };
  for (const auto& [domain, svc] : active_services_snapshot()) scan(svc->own_registry());
  scan(m_registry);
  return out;
}

std::vector<std::string> Engine::match(const std::string& pattern, bool suffix) const {
  std::vector<std::string> out;
  for (const auto& m : find(pattern)) out.push_back(suffix ? m.last : m.path);
  return out;
}

bool Engine::has_feature(const std::vector<std::string>& names) const {
  for (const auto& n : names) {
    auto box = std::dynamic_pointer_cast<BoxedValue>(m_registry.get("feature/" + n));
    if (!box || !box->value().is_bool() || !box->value().as_bool()) return false;
  }
  return true;
}

void Engine::set_feature(const std::string& name) {
  m_registry.set("feature/" + name, std::make_shared<BoxedValue>(Value(true)));
}

void Engine::lookup_change(const std::string& path) { lookup_changes({path}); }

void Engine::lookup_changes(const std::vector<std::string>& paths) {
  auto ch = channel("lookup");
  if (ch->listened()) {
    if (paths.size() == 1) ch->send(fmt::format("Changed {} ({})", paths.front(), thread_name()));
    else ch->send(fmt::format("Changed all: [{}] ({})", fmt::join(paths, ", "), thread_name()));
  }
  bool schedule_job = m_lookups.changed(paths);
  // The job may still be waiting when the clean run was made by hand (tests, the GUI's idle pass).
  if (schedule_job && m_scheduler.find(m_lookup_job->job_name()) != m_lookup_job) schedule(m_lookup_job);
}

void Engine::add_lookup(const std::string& pattern, Listeners::LookupHandler handler, Owner owner) {
  m_lookups.add(pattern, std::move(handler), owner);
}

void Engine::remove_lookups(Owner owner) { m_lookups.remove(owner); }

void Engine::process_lookups() {
  auto ch = channel("lookup");
  bool say = ch->listened();
  if (say) ch->send(fmt::format("Lookup change processing ({})", thread_name()));
  try {
    m_lookups.process([this](const std::string& pattern) { return find(pattern); }, say ? ch.get() : nullptr);
  } catch (...) {
    // The changed paths are kept; run the job again so the change is not lost.
    report_unhandled(std::current_exception(), "lookup listener");
    schedule(m_lookup_job);
  }
}

}  // namespace corvel
