#pragma once
// Service: a swappable back end in a domain ('can', 'device', 'j1939', …). Any number may be
// available per domain and exactly one is active. A service is a context (its settings live in
// the profile section of its path) with a registry of its own whose entries — its commands, its
// choice sheets — are visible only while it is active.
#include <optional>
#include <string>

#include "engine/choices.h"
#include "engine/context.h"
#include "engine/lifecycle.h"
#include "engine/registry.h"

namespace corvel {

class Service : public Context, public RegistryObject, public LifecycleObject {
public:
  Service(Engine& engine, std::string path, std::optional<std::string> registered_path = std::nullopt);

  const std::optional<std::string>& registered_path() const { return m_registered_path; }
  void set_registered_path(std::optional<std::string> p) { m_registered_path = std::move(p); }
  const std::optional<std::string>& label() const { return m_label; }
  void set_label(std::optional<std::string> l) { m_label = std::move(l); }

  // The service's own registry.
  Registry& own_registry() { return m_registry; }
  const Registry& own_registry() const { return m_registry; }
  void register_object(const std::string& path, RegistryObjectPtr object) override;
  void unregister_object(const std::string& path) override;

  // Moves the service to Shutdown, clears its settings and drops its contexts.
  void destroy() override;

  // Hook called by the engine's destroy_service_index; the base class has none.
  virtual bool has_service_destroy() const { return false; }
  virtual void service_destroy() {}

  void add_service_delegate(LifecycleObject& delegate);

  // Adds the descriptors to this service's own sheet (appended, no merge), registers the sheet and
  // declares the settings. Every descriptor must name its object (KeyError otherwise).
  void register_choices(const std::string& sheet, const std::vector<ChoicePtr>& descriptors);

  std::string text() const override;
  std::string type_name() const override { return "Service"; }
  std::string lifecycle_name() const override { return text(); }
  std::string context_text() const override { return text(); }

  std::shared_ptr<Service> shared_service() {
    return std::static_pointer_cast<Service>(shared_from_this());
  }

private:
  std::optional<std::string> m_registered_path;
  std::optional<std::string> m_label;
  Registry m_registry;
};

// The ordered list of a domain's available services, as filed under 'service/<domain>/available'.
// Immutable: every change registers a new list, so lookup listeners see it.
class ServiceList final : public RegistryObject {
public:
  explicit ServiceList(std::vector<ServicePtr> services) : m_services(std::move(services)) {}
  const std::vector<ServicePtr>& services() const { return m_services; }
  std::string text() const override;
  std::string type_name() const override { return "list"; }
  bool same_as(const RegistryObject& other) const override;

private:
  std::vector<ServicePtr> m_services;
};

// Queued by the engine with origin '/' when a service of the domain becomes active, and when the
// active one stops being active; the payload is the service.
inline SignalType<ServicePtr> activated_signal(const std::string& domain) { return {"activate;" + domain}; }
inline SignalType<ServicePtr> deactivated_signal(const std::string& domain) { return {"deactivate;" + domain}; }

// What `service <domain>` hands on to activate/destroy/start.
struct ServiceSelection {
  std::string domain;
  std::vector<ServicePtr> available;
  ServicePtr active;
};

// A factory of services filed under 'provider/<domain>/<name>'.
class ServiceProvider final : public RegistryObject {
public:
  using Factory = std::function<ServicePtr(Engine&, const std::string& path)>;
  ServiceProvider(std::string name, Factory factory) : m_name(std::move(name)), m_factory(std::move(factory)) {}
  ServicePtr make(Engine& engine, const std::string& path) const { return m_factory(engine, path); }
  std::string text() const override { return m_name; }
  std::string type_name() const override { return "provider"; }

private:
  std::string m_name;
  Factory m_factory;
};

}  // namespace corvel
