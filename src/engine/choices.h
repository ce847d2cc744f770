#pragma once
// Choice descriptors: records that mark one attribute of one object as a user setting with its
// type, default and presentation; lists of them ("choice sheets") are registered under
// 'choices/<sheet>'. A descriptor whose object is a context also declares the attribute as a
// persisted setting of that context.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "engine/value.h"

namespace corvel {

class Context;

struct ChoiceDescriptor {
  // Every optional key of a descriptor: attr, default, type, style, label, tip, page, section,
  // subsection, priority, width, weight, trailer, signals, hidden, enabled, min, max, wildcard,
  // mask, bits, display, choices (a fixed list) …
  std::map<std::string, Value> keys;
  // Owner of the attribute; a context makes the attribute a persisted setting.
  Context* object = nullptr;
  // Refreshes the descriptor just before a panel is built from it.
  std::function<void(ChoiceDescriptor&)> dynamic;
  // Entries computed when the panel is built (style "combo").
  std::function<std::vector<Value>()> choices_fn;
  // conditional: (object, attribute[, value | low, high]).
  Context* conditional_object = nullptr;
  std::vector<Value> conditional;

  bool has(const std::string& key) const { return keys.count(key) && !keys.at(key).is_none(); }
  Value get(const std::string& key) const {
    auto it = keys.find(key);
    return it == keys.end() ? Value() : it->second;
  }
  // page "/" section "/" label; a missing key contributes "None".
  std::string identity() const;
  // The value kind the `type` key names ("boolean", "integer", "floating point", "text", "list"),
  // else the kind of the default.
  Value::Kind value_kind() const;
};
using ChoicePtr = std::shared_ptr<ChoiceDescriptor>;

class ChoiceSheet final : public RegistryObject {
public:
  explicit ChoiceSheet(std::vector<ChoicePtr> entries) : m_entries(std::move(entries)) {}
  const std::vector<ChoicePtr>& entries() const { return m_entries; }
  std::string text() const override;
  std::string type_name() const override { return "list"; }
  bool same_as(const RegistryObject& other) const override;

private:
  std::vector<ChoicePtr> m_entries;
};

// The engine's merge rule: updated descriptors replace those of the same identity in place, the
// rest are appended in order; within `updated` the later of two equal identities wins.
std::vector<ChoicePtr> merge_options(const std::vector<ChoicePtr>& registered,
                                     const std::vector<ChoicePtr>& updated);

// Text shown for an ordering-prefixed name ("_30_Communication" -> "Communication").
std::string strip_order_prefix(const std::string& name);

}  // namespace corvel
