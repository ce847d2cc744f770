/*
 * Implements what a service does beyond being a context: changes to its own registry, its
 * teardown, its choice sheets and its text forms. Each registration or removal is first made in
 * the service's registry. Then the engine's lookup_change() is told about the path.
 */
#include "engine/service.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel {

Service::Service(Engine& engine, std::string path, std::optional<std::string> registered_path)
    : Context(engine, std::move(path)), m_registered_path(std::move(registered_path)) {}

void Service::register_object(const std::string& path, RegistryObjectPtr object) {
  // The object is filed before its sub_register() hook runs. The engine hears of the change only
  // after both steps.
  m_registry.set(path, object);
  if (object) object->sub_register(*this);
  m_engine.lookup_change(path);
}

void Service::unregister_object(const std::string& path) {
  m_registry.erase(path);
  m_engine.lookup_change(path);
}

void Service::destroy() {
  m_engine.set_service_lifecycle(*this, ServiceLifecycle::Shutdown);
  clear_persistent();
  close_subpaths();
}

void Service::register_choices(const std::string& sheet, const std::vector<ChoicePtr>& descriptors) {
  // All descriptors are checked before anything changes, so a KeyError leaves the sheet and the
  // settings as they were.
  for (const auto& d : descriptors)
    if (!d->object) throw KeyError("'object'");
  std::vector<ChoicePtr> entries;
  // A new sheet object is registered each time, with the old entries first and duplicates kept, so
  // listeners see the change.
  if (auto current = std::dynamic_pointer_cast<ChoiceSheet>(m_registry.get("choices/" + sheet)))
    entries = current->entries();
  entries.insert(entries.end(), descriptors.begin(), descriptors.end());
  register_object("choices/" + sheet, std::make_shared<ChoiceSheet>(entries));
  m_engine.declare_choice_settings(descriptors);
}

void Service::add_service_delegate(LifecycleObject& delegate) { m_engine.add_delegate(delegate, *this); }

std::string Service::text() const {
  if (m_label) return *m_label;
  // With no label and no registered path this gives "<Service path (None)>".
  return fmt::format("<{} {} ({})>", type_name(), path(), m_registered_path.value_or("None"));
}

std::string ServiceList::text() const {
  std::string out = "[";
  for (size_t i = 0; i < m_services.size(); ++i) {
    if (i) out += ", ";
    out += m_services[i]->text();
  }
  return out + "]";
}

bool ServiceList::same_as(const RegistryObject& other) const {
  auto* o = dynamic_cast<const ServiceList*>(&other);
  return o && o->m_services == m_services;
}

}  // namespace corvel
