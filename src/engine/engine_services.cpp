// Service bookkeeping: domains, the available lists and the active service of each.
#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/errors.h"
#include <spdlog/spdlog.h>

namespace corvel {

namespace {

// Registry paths are kPrefix + domain + "/available" for a domain's ServiceList, and kPrefix +
// domain + "/active" for its active Service.
const std::string kPrefix = "service/";

}  // namespace

std::vector<ServicePtr> Engine::services(const std::string& domain) const {
  // Empty when the domain has no list or the entry is not a ServiceList.
  auto list = std::dynamic_pointer_cast<ServiceList>(m_registry.get(kPrefix + domain + "/available"));
  return list ? list->services() : std::vector<ServicePtr>{};
}

ServicePtr Engine::active_service(const std::string& domain) const {
  // Read from the root context, not from the registry; const_cast is needed only because root() is
  // non-const.
  return const_cast<Engine*>(this)->root().service(domain);
}

std::vector<std::pair<std::string, ServicePtr>> Engine::services_active() const {
  std::vector<std::pair<std::string, ServicePtr>> out;
  for (const auto& [path, obj] : m_registry.snapshot()) {
    if (!path.starts_with(kPrefix) || !path.ends_with("/active")) continue;
    if (auto svc = std::dynamic_pointer_cast<Service>(obj))
      out.emplace_back(path.substr(kPrefix.size(), path.size() - kPrefix.size() - 7), svc);
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<ServicePtr>>> Engine::services_available() const {
  std::vector<std::pair<std::string, std::vector<ServicePtr>>> out;
  for (const auto& [path, obj] : m_registry.snapshot()) {
    if (!path.starts_with(kPrefix) || !path.ends_with("/available")) continue;
    if (auto list = std::dynamic_pointer_cast<ServiceList>(obj))
      out.emplace_back(path.substr(kPrefix.size(), path.size() - kPrefix.size() - 10), list->services());
  }
  return out;
}

// Matched by address; returns an empty string when the service is in no available list.
std::string Engine::domain_of(const Service& s) const {
  for (const auto& [domain, list] : services_available())
    for (const auto& svc : list)
      if (svc.get() == &s) return domain;
  return {};
}

void Engine::add_service(const std::string& domain, const ServicePtr& service,
                         std::optional<std::string> registered_path, bool activate_it) {
  // A service is a context: enter it in the context map under its path.
  bool known = false;
  // The service is registered as a context only when no existing context is the same object.
  for (const auto& [path, ctx] : contexts())
    if (ctx == service) known = true;
  if (!known) register_as_context(service);
  auto list = services(domain);
  // The first service of a domain is always activated.
  if (list.empty()) activate_it = true;
  list.push_back(service);
  service->set_registered_path(std::move(registered_path));
  // A new ServiceList replaces the registered one; vectors returned earlier by services() are
  // copies and keep the old members.
  register_object(kPrefix + domain + "/available", std::make_shared<ServiceList>(list));
  set_service_lifecycle(*service, ServiceLifecycle::Added);
  // Stage order: Added here, then Attached in activate, and Assigned as well if requested.
  if (activate_it) activate(domain, service);
}

void Engine::activate(const std::string& domain, const ServicePtr& service, bool assigned) {
  // The previous service is detached before the new one attaches.
  deactivate(domain);
  register_object(kPrefix + domain + "/active", service);
  set_service_lifecycle(*service, ServiceLifecycle::Attached);
  for (const auto& [path, ctx] : contexts()) ctx->set_service(domain, service);
  // Lookups over the paths of the service's own registry are refreshed.
  lookup_changes(service->own_registry().paths());
  emit(activated_signal(domain), "/", service);
  if (assigned) set_service_lifecycle(*service, ServiceLifecycle::Assigned);
}

void Engine::deactivate(const std::string& domain) {
  // The root context is cleared even when no active service is registered.
  auto previous = root().service(domain);
  root().set_service(domain, nullptr);
  auto active = std::dynamic_pointer_cast<Service>(m_registry.get(kPrefix + domain + "/active"));
  if (!active) return;
  // Only an Attached or Assigned service moves to Detached; a service in any other stage keeps it.
  if (active->service_position == ServiceLifecycle::Attached || active->service_position == ServiceLifecycle::Assigned)
    set_service_lifecycle(*active, ServiceLifecycle::Detached);
  lookup_changes(active->own_registry().paths());
  for (const auto& [path, ctx] : contexts()) ctx->set_service(domain, nullptr);
  // The signal carries the service root knew, or the registry's active one if root had none.
  emit(deactivated_signal(domain), "/", previous ? previous : active);
}

void Engine::activate_service_path(const std::string& domain, const std::string& path, bool assigned) {
  auto list = services(domain);
  if (list.empty()) throw ValueError(fmt::format("No services in domain {}", domain));
  for (const auto& s : list)
    if (s->path() == path) return activate(domain, s, assigned);
  throw ValueError(fmt::format("No service {} in domain {}", path, domain));
}

void Engine::activate_service_index(const std::string& domain, size_t index, bool assigned) {
  auto list = services(domain);
  if (index >= list.size()) throw IndexError("list index out of range");
  // Already active: nothing to do, so no Detached or Attached stages run.
  if (list[index] == active_service(domain)) return;
  activate(domain, list[index], assigned);
}

void Engine::destroy_service_index(const std::string& domain, size_t index) {
  auto list = services(domain);
  if (index >= list.size()) throw IndexError("list index out of range");
  if (list[index] == active_service(domain)) throw PermissionError("Cannot destroy active services");
  // Services without a destroy hook are left as they are.
  if (list[index]->has_service_destroy()) list[index]->service_destroy();
}

void Engine::remove_service(Service& service) {
  // On the first call the service moves to Shutdown, whose phase calls back here; the second call
  // removes it.
  if (service.service_position != ServiceLifecycle::Shutdown) {
    set_service_lifecycle(service, ServiceLifecycle::Shutdown);
    return;  // the Shutdown phase calls back here
  }
  m_log->debug("Removing service {}", service.text());
  // The service is dropped from every domain list that holds it; its /active entry is left alone.
  for (const auto& [domain, list] : services_available()) {
    std::vector<ServicePtr> kept;
    bool found = false;
    for (const auto& s : list) {
      if (s.get() == &service) found = true;
      else kept.push_back(s);
    }
    if (found) register_object(kPrefix + domain + "/available", std::make_shared<ServiceList>(kept));
  }
}

// ---- choices ----

void Engine::register_choices(const std::string& sheet, const std::vector<ChoicePtr>& descriptors) {
  auto current = std::dynamic_pointer_cast<ChoiceSheet>(m_registry.get("choices/" + sheet));
  // Entries already on the sheet are merged with the new descriptors by merge_options.
  auto merged = merge_options(current ? current->entries() : std::vector<ChoicePtr>{}, descriptors);
  register_object("choices/" + sheet, std::make_shared<ChoiceSheet>(merged));
  declare_choice_settings(descriptors);
}

void Engine::declare_choice_settings(const std::vector<ChoicePtr>& descriptors) {
  for (const auto& d : descriptors) {
    // Descriptors with no object or no attribute name declare no setting. The rest declare attr on
    // their object, with its value kind and default.
    if (!d->object || d->attr.empty()) continue;
    d->object->setting(d->value_kind(), d->attr, d->default_value);
  }
}

}  // namespace corvel
