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

bool same_matches(const Matches& a, const Matches& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].last != b[i].last) return false;
    if (a[i].object == b[i].object) continue;
    if (!a[i].object || !b[i].object || !a[i].object->same_as(*b[i].object)) return false;
  }
  return true;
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
  bool schedule_job = false;
  {
    std::lock_guard lock(m_lookup_lock);
    schedule_job = m_dirty.empty();
    m_dirty.insert(m_dirty.end(), paths.begin(), paths.end());
  }
  // The job may still be waiting when the clean run was made by hand (tests, the GUI's idle pass).
  if (schedule_job && m_scheduler.find(m_lookup_job->job_name()) != m_lookup_job) schedule(m_lookup_job);
}

void Engine::add_lookup(const std::string& pattern, Listeners::LookupHandler handler, Owner owner) {
  std::lock_guard lock(m_lookup_lock);
  for (auto& [p, list] : m_lookups)
    if (p == pattern) {
      list.emplace_back(std::move(handler), owner);
      return;
    }
  m_lookups.push_back({pattern, {{std::move(handler), owner}}});
}

void Engine::remove_lookups(Owner owner) {
  std::lock_guard lock(m_lookup_lock);
  for (auto& [p, list] : m_lookups) std::erase_if(list, [&](const auto& e) { return e.second == owner; });
}

void Engine::process_lookups() {
  auto ch = channel("lookup");
  bool say = ch->listened();
  if (say) ch->send(fmt::format("Lookup change processing ({})", thread_name()));
  std::lock_guard lock(m_lookup_lock);
  try {
    for (auto& [pattern, listeners] : m_lookups) {
      if (say) ch->send(fmt::format("Checking: {}", pattern));
      auto prev = m_previous.find(pattern);
      bool has_prev = prev != m_previous.end();
      if (has_prev) {
        re2::RE2::Options opts;
        opts.set_log_errors(false);
        re2::RE2 re(pattern, opts);
        bool hit = false;
        for (const auto& d : m_dirty) {
          re2::StringPiece input(d);
          if (re.ok() && re2::RE2::Consume(&input, re)) {
            hit = true;
            break;
          }
        }
        if (!hit) continue;
      }
      if (say) ch->send(fmt::format("Differences for {}", pattern));
      Matches now = find(pattern);
      if (has_prev && same_matches(now, prev->second)) {
        if (say) ch->send(fmt::format("Values identical: {}", pattern));
        continue;
      }
      if (say) ch->send(fmt::format("values differ. {}", pattern));
      std::optional<Matches> before;
      if (has_prev) before = prev->second;
      m_previous[pattern] = now;
      auto copy = listeners;
      for (const auto& [handler, owner] : copy) handler(now, before ? &*before : nullptr);
    }
  } catch (...) {
    // The dirty list is kept; run the job again so the change is not lost.
    report_unhandled(std::current_exception(), "lookup listener");
    schedule(m_lookup_job);
    return;
  }
  m_dirty.clear();
}

}  // namespace corvel
