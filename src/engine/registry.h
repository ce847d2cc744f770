#pragma once
// The registry: paths to objects, in the order the paths were first registered. The engine has
// one, and every service has its own (visible only while the service is active). Each single
// change is atomic and every search works on a consistent snapshot, so any thread may register.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/lifecycle.h"
#include "engine/value.h"

namespace corvel {

class Context;

// Base of everything filed in a registry.
class RegistryObject {
public:
  virtual ~RegistryObject() = default;
  // Text form, shown by the `register` and `module` commands.
  virtual std::string text() const;
  // Kind of object, shown as "type of …".
  virtual std::string type_name() const { return "object"; }
  // Equality used by lookup listeners: identity unless a plain value says otherwise.
  virtual bool same_as(const RegistryObject& other) const { return this == &other; }
  // Called when the object is registered; `target` is the engine's root context or the service.
  virtual void sub_register(Context& target) {}
};
using RegistryObjectPtr = std::shared_ptr<RegistryObject>;

// A plain value in the registry (feature flags, alias texts). Equal when the values are equal.
class BoxedValue final : public RegistryObject {
public:
  explicit BoxedValue(Value v) : m_value(std::move(v)) {}
  const Value& value() const { return m_value; }
  std::string text() const override { return m_value.str(); }
  std::string type_name() const override { return m_value.kind_name(); }
  bool same_as(const RegistryObject& other) const override {
    auto* o = dynamic_cast<const BoxedValue*>(&other);
    return o && o->m_value == m_value;
  }

private:
  Value m_value;
};

class Registry {
public:
  using Entry = std::pair<std::string, RegistryObjectPtr>;

  // Stores the object; an existing path keeps its position. Returns true when the path is new.
  bool set(const std::string& path, RegistryObjectPtr object);
  // Removes the path; throws KeyError when it is not there.
  void erase(const std::string& path);
  RegistryObjectPtr get(const std::string& path) const;
  bool contains(const std::string& path) const { return get(path) != nullptr; }
  std::vector<Entry> snapshot() const;
  std::vector<std::string> paths() const;
  size_t size() const;
  // Changes with every set() and erase(): a cache of look-ups is good while it stays the same.
  uint64_t version() const { return m_version.load(std::memory_order_acquire); }

private:
  mutable std::mutex m_mutex;  // guards m_entries
  std::vector<Entry> m_entries;
  std::atomic<uint64_t> m_version{0};
};

// Joins path pieces with "/".
std::string join_path(const std::vector<std::string>& pieces);
// The last segment of a path.
std::string last_segment(const std::string& path);

}  // namespace corvel
