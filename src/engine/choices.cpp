#include "engine/choices.h"

#include <fmt/format.h>

namespace corvel {

std::string ChoiceDescriptor::identity() const {
  auto part = [&](const char* key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string("None") : it->second.str();
  };
  return part("page") + "/" + part("section") + "/" + part("label");
}

Value::Kind ChoiceDescriptor::value_kind() const {
  auto t = get("type");
  if (t.is_text()) {
    const auto& s = t.as_text();
    if (s == "boolean" || s == "bool") return Value::Kind::Bool;
    if (s == "integer" || s == "int") return Value::Kind::Int;
    if (s == "floating point" || s == "float") return Value::Kind::Real;
    if (s == "list") return Value::Kind::List;
    return Value::Kind::Text;
  }
  auto d = get("default");
  return d.is_none() ? Value::Kind::Text : d.kind();
}

std::string ChoiceSheet::text() const { return fmt::format("<choice sheet of {} entries>", m_entries.size()); }

bool ChoiceSheet::same_as(const RegistryObject& other) const {
  auto* o = dynamic_cast<const ChoiceSheet*>(&other);
  return o && o->m_entries == m_entries;
}

std::vector<ChoicePtr> merge_options(const std::vector<ChoicePtr>& registered,
                                     const std::vector<ChoicePtr>& updated) {
  // Ordered map identity -> descriptor; a later duplicate takes the first one's place.
  std::vector<std::pair<std::string, ChoicePtr>> pending;
  for (const auto& d : updated) {
    auto id = d->identity();
    bool replaced = false;
    for (auto& p : pending) {
      if (p.first == id) {
        p.second = d;
        replaced = true;
        break;
      }
    }
    if (!replaced) pending.emplace_back(id, d);
  }
  std::vector<ChoicePtr> out;
  out.reserve(registered.size() + pending.size());
  for (const auto& d : registered) {
    auto id = d->identity();
    auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == id; });
    if (it != pending.end()) {
      out.push_back(it->second);
      pending.erase(it);
    } else {
      out.push_back(d);
    }
  }
  for (auto& p : pending) out.push_back(p.second);
  return out;
}

std::string strip_order_prefix(const std::string& name) {
  if (name.size() > 1 && name[0] == '_') {
    auto second = name.find('_', 1);
    if (second != std::string::npos) return name.substr(second + 1);
  }
  return name;
}

}  // namespace corvel
