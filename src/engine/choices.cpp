/*
 * Turns choice enums into their names, and derives a descriptor's identity and value kind. Each
 * ChoiceBuilder setter writes into one shared ChoiceDescriptor and returns the builder for
 * chaining. build() and the conversion hand out that same pointer, so setter calls made after
 * converting still change the descriptor that was handed out. merge_options combines registered
 * and updated descriptors by identity. ChoiceSheet compares its entries by pointer.
 */
#include "engine/choices.h"

#include <fmt/format.h>

namespace corvel {

std::string choice_type_name(ChoiceType type) {
  switch (type) {
    case ChoiceType::Boolean: return "boolean";
    case ChoiceType::Integer: return "integer";
    case ChoiceType::Floating: return "floating point";
    case ChoiceType::Text: return "text";
    case ChoiceType::List: return "list";
    case ChoiceType::Colour: return "colour";
  }
  // Reached only for a value outside the enumerators; it falls back to the text name.
  return "text";
}

std::string choice_style_name(ChoiceStyle style) {
  switch (style) {
    case ChoiceStyle::Info: return "info";
    case ChoiceStyle::Button: return "button";
    case ChoiceStyle::File: return "file";
    case ChoiceStyle::Slider: return "slider";
    case ChoiceStyle::Combo: return "combo";
    case ChoiceStyle::Radio: return "radio";
    case ChoiceStyle::Option: return "option";
    case ChoiceStyle::ComboSmall: return "combosmall";
    case ChoiceStyle::Binary: return "binary";
    case ChoiceStyle::Chart: return "chart";
  }
  return "";
}

std::string ChoiceDescriptor::identity() const {
  // page "CAN", no section, label "Bitrate" gives "CAN/None/Bitrate". attr is not part of it, so
  // two settings with equal texts share an identity.
  auto part = [](const std::optional<std::string>& v) { return v ? *v : std::string("None"); };
  return part(page) + "/" + part(section) + "/" + part(label);
}

Value::Kind ChoiceDescriptor::value_kind() const {
  // Colour values are stored as text. Without a type, the default's kind decides, and a none
  // default means text.
  if (type) {
    switch (*type) {
      case ChoiceType::Boolean: return Value::Kind::Bool;
      case ChoiceType::Integer: return Value::Kind::Int;
      case ChoiceType::Floating: return Value::Kind::Real;
      case ChoiceType::List: return Value::Kind::List;
      case ChoiceType::Text:
      case ChoiceType::Colour: return Value::Kind::Text;
    }
  }
  return default_value.is_none() ? Value::Kind::Text : default_value.kind();
}

// ---- builder ----

ChoiceBuilder::ChoiceBuilder(Context* object, std::string attr) : m_d(std::make_shared<ChoiceDescriptor>()) {
  m_d->object = object;
  m_d->attr = std::move(attr);
}

// Sets type and default together, so the last typed setter called wins.
ChoiceBuilder& ChoiceBuilder::typed(ChoiceType type, Value fallback) {
  m_d->type = type;
  m_d->default_value = std::move(fallback);
  return *this;
}

ChoiceBuilder& ChoiceBuilder::boolean(bool v) { return typed(ChoiceType::Boolean, Value(v)); }
ChoiceBuilder& ChoiceBuilder::integer(int64_t v) { return typed(ChoiceType::Integer, Value(v)); }
ChoiceBuilder& ChoiceBuilder::floating(double v) { return typed(ChoiceType::Floating, Value(v)); }
ChoiceBuilder& ChoiceBuilder::text(std::string v) { return typed(ChoiceType::Text, Value(std::move(v))); }
ChoiceBuilder& ChoiceBuilder::list(std::vector<Value> v) { return typed(ChoiceType::List, Value(std::move(v))); }
ChoiceBuilder& ChoiceBuilder::colour(std::string v) { return typed(ChoiceType::Colour, Value(std::move(v))); }

ChoiceBuilder& ChoiceBuilder::style(ChoiceStyle s) {
  m_d->style = s;
  return *this;
}

ChoiceBuilder& ChoiceBuilder::option(std::vector<Value> values, std::vector<std::string> texts) {
  // Sets the style to Option, replacing any earlier style() call; a later style() call replaces it
  // in turn.
  m_d->style = ChoiceStyle::Option;
  m_d->choices = std::move(values);
  m_d->display = std::move(texts);
  return *this;
}

ChoiceBuilder& ChoiceBuilder::choices(std::vector<Value> values) {
  // Does not touch the style or choices_fn; the fixed list and the function are kept side by side.
  m_d->choices = std::move(values);
  return *this;
}

ChoiceBuilder& ChoiceBuilder::choices_from(std::function<std::vector<Value>()> fn) {
  m_d->choices_fn = std::move(fn);
  return *this;
}

// Each generated setter moves its argument into the descriptor field of the same name and returns
// the builder.
#define CORVEL_CHOICE_SETTER(method, field, type)   \
  ChoiceBuilder& ChoiceBuilder::method(type v) {    \
    m_d->field = std::move(v);                      \
    return *this;                                   \
  }
CORVEL_CHOICE_SETTER(label, label, std::string)
CORVEL_CHOICE_SETTER(tip, tip, std::string)
CORVEL_CHOICE_SETTER(page, page, std::string)
CORVEL_CHOICE_SETTER(section, section, std::string)
CORVEL_CHOICE_SETTER(subsection, subsection, std::string)
CORVEL_CHOICE_SETTER(priority, priority, std::string)
CORVEL_CHOICE_SETTER(width, width, int64_t)
CORVEL_CHOICE_SETTER(weight, weight, int64_t)
CORVEL_CHOICE_SETTER(trailer, trailer, std::string)
CORVEL_CHOICE_SETTER(signals, signals, std::vector<std::string>)
CORVEL_CHOICE_SETTER(hidden, hidden, bool)
CORVEL_CHOICE_SETTER(enabled, enabled, bool)
CORVEL_CHOICE_SETTER(dynamic, dynamic, std::function<void(ChoiceDescriptor&)>)
CORVEL_CHOICE_SETTER(min, min, double)
CORVEL_CHOICE_SETTER(max, max, double)
CORVEL_CHOICE_SETTER(wildcard, wildcard, std::string)
CORVEL_CHOICE_SETTER(mask, mask, std::string)
CORVEL_CHOICE_SETTER(bits, bits, int64_t)
CORVEL_CHOICE_SETTER(icon, icon, std::string)
CORVEL_CHOICE_SETTER(columns, columns, std::vector<ChoiceColumn>)
#undef CORVEL_CHOICE_SETTER

ChoiceBuilder& ChoiceBuilder::conditional(Context* object, std::string attr, std::vector<Value> values) {
  m_d->conditional = ChoiceCondition{object, std::move(attr), std::move(values)};
  return *this;
}

std::string ChoiceSheet::text() const { return fmt::format("<choice sheet of {} entries>", m_entries.size()); }

bool ChoiceSheet::same_as(const RegistryObject& other) const {
  auto* o = dynamic_cast<const ChoiceSheet*>(&other);
  // shared_ptr equality compares pointers. Two sheets match only when they hold the very same
  // descriptor objects, in the same order.
  return o && o->m_entries == m_entries;
}

std::vector<ChoicePtr> merge_options(const std::vector<ChoicePtr>& registered,
                                     const std::vector<ChoicePtr>& updated) {
  // Ordered map identity -> descriptor; a later duplicate takes the first one's place.
  std::vector<std::pair<std::string, ChoicePtr>> pending;
  // For example, registered [A, B] and updated [B', C, B''] make pending [(B, B''), (C, C)], and
  // the result is [A, B'', C].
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
  // Registered order is kept. If two registered descriptors share an identity, only the first is
  // replaced, because the pending entry is erased once used.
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
  // Updated descriptors with no registered counterpart follow, in the order they first appeared.
  for (auto& p : pending) out.push_back(p.second);
  return out;
}

std::string strip_order_prefix(const std::string& name) {
  // "_30_Communication" finds its second underscore at index 3 and gives "Communication". "_x",
  // which has no second underscore, and names not starting with an underscore come back unchanged.
  if (name.size() > 1 && name[0] == '_') {
    auto second = name.find('_', 1);
    if (second != std::string::npos) return name.substr(second + 1);
  }
  return name;
}

}  // namespace corvel
