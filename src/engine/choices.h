#pragma once
// Choice descriptors: records that mark one attribute of one object as a user setting with its
// type, default and presentation; lists of them ("choice sheets") are registered under
// 'choices/<sheet>'. A descriptor whose object is a context also declares the attribute as a
// persisted setting of that context, with the descriptor's default: the one place that default is
// written.
//
// Descriptors are built like commands, one method per key, so a misspelled key does not compile:
//
//   engine.register_choices("can-interface", {
//       choice(this, "bitrate").integer(250000)
//           .option({100000, 125000}, {"100 kbps", "125 kbps"})
//           .label("Bitrate (bits per second)").page("CAN").section("Interface"),
//       choice(this, "connect_at_startup").boolean(false).label("Connect at startup"),
//   });
//
// Texts (label, tip, page, …) are stored as written; whoever shows them passes them through the
// engine's translation at that moment, so a catalogue installed later still applies.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "engine/value.h"

namespace corvel {

class Context;

enum class ChoiceType { Boolean, Integer, Floating, Text, List, Colour };
enum class ChoiceStyle { Info, Button, File, Slider, Combo, Radio, Option, ComboSmall, Binary, Chart };

// The names a panel and the profile of the descriptor keys use ("floating point", "combosmall", …).
std::string choice_type_name(ChoiceType type);
std::string choice_style_name(ChoiceStyle style);

// `conditional`: the control is enabled while object.attr is true (no values), equals values[0]
// (one value) or lies within [values[0], values[1]] (two values).
struct ChoiceCondition {
  Context* object = nullptr;
  std::string attr;
  std::vector<Value> values;
};

// One column of the style "chart": its caption, width in pixels, the key it shows of each row, the
// type its edits are converted to, and whether its cells can be edited. A chart's attribute is a
// list of rows, each a list of (key, value) pairs.
struct ChoiceColumn {
  std::string label;
  int64_t width = 150;
  std::string attr;
  std::optional<ChoiceType> type;
  bool editable = false;
};

struct ChoiceDescriptor {
  std::string attr;            // also the name of the signal a panel sends on change
  Context* object = nullptr;   // owner of the attribute; a context makes it a persisted setting
  std::optional<ChoiceType> type;
  Value default_value;         // none when absent
  std::optional<ChoiceStyle> style;
  std::optional<std::string> label;  // shown as attr when absent; part of the identity
  std::optional<std::string> tip;
  std::optional<std::string> page;     // part of the identity
  std::optional<std::string> section;  // part of the identity
  std::optional<std::string> subsection;
  std::optional<std::string> priority;
  std::optional<int64_t> width;
  std::optional<int64_t> weight;
  std::optional<std::string> trailer;
  std::vector<std::string> signals;  // sent without payload after every change
  bool hidden = false;               // shown only in developer mode
  std::optional<bool> enabled;
  std::optional<ChoiceCondition> conditional;
  // Refreshes the descriptor just before a panel is built from it.
  std::function<void(ChoiceDescriptor&)> dynamic;
  std::vector<Value> choices;                         // a fixed list
  std::function<std::vector<Value>()> choices_fn;     // computed when the panel is built ("combo")
  std::vector<std::string> display;                   // texts shown for `choices` ("option")
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::string> wildcard;
  std::optional<std::string> mask;
  std::optional<int64_t> bits;
  std::optional<std::string> icon;
  std::vector<ChoiceColumn> columns;  // style "chart"

  // page "/" section "/" label; a missing one contributes "None".
  std::string identity() const;
  // The value kind of `type`, else the kind of the default (text when there is none).
  Value::Kind value_kind() const;
};
using ChoicePtr = std::shared_ptr<ChoiceDescriptor>;

// Builds one descriptor; converts to ChoicePtr where a sheet is registered.
class ChoiceBuilder {
public:
  ChoiceBuilder(Context* object, std::string attr);

  // The type and the default (the setting's one default).
  ChoiceBuilder& boolean(bool fallback);
  ChoiceBuilder& integer(int64_t fallback);
  ChoiceBuilder& floating(double fallback);
  ChoiceBuilder& text(std::string fallback);
  ChoiceBuilder& list(std::vector<Value> fallback);
  ChoiceBuilder& colour(std::string fallback);

  ChoiceBuilder& style(ChoiceStyle style);
  // Style "option": the stored values and the texts shown for them, position by position.
  ChoiceBuilder& option(std::vector<Value> values, std::vector<std::string> texts);
  template <class T>
  ChoiceBuilder& option(const std::vector<T>& values, std::vector<std::string> texts) {
    return option(std::vector<Value>(values.begin(), values.end()), std::move(texts));
  }
  ChoiceBuilder& choices(std::vector<Value> values);
  template <class T>
  ChoiceBuilder& choices(const std::vector<T>& values) {
    return choices(std::vector<Value>(values.begin(), values.end()));
  }
  ChoiceBuilder& choices_from(std::function<std::vector<Value>()> fn);

  ChoiceBuilder& label(std::string text);
  ChoiceBuilder& tip(std::string text);
  ChoiceBuilder& page(std::string text);
  ChoiceBuilder& section(std::string text);
  ChoiceBuilder& subsection(std::string text);
  ChoiceBuilder& priority(std::string text);
  ChoiceBuilder& width(int64_t pixels);
  ChoiceBuilder& weight(int64_t share);
  ChoiceBuilder& trailer(std::string text);
  ChoiceBuilder& signals(std::vector<std::string> names);
  ChoiceBuilder& hidden(bool on = true);
  ChoiceBuilder& enabled(bool on);
  ChoiceBuilder& conditional(Context* object, std::string attr, std::vector<Value> values = {});
  ChoiceBuilder& dynamic(std::function<void(ChoiceDescriptor&)> fn);
  ChoiceBuilder& min(double v);
  ChoiceBuilder& max(double v);
  ChoiceBuilder& wildcard(std::string pattern);
  ChoiceBuilder& mask(std::string attr);
  ChoiceBuilder& bits(int64_t count);
  ChoiceBuilder& icon(std::string name);
  ChoiceBuilder& columns(std::vector<ChoiceColumn> columns);

  ChoicePtr build() const { return m_d; }
  operator ChoicePtr() const { return m_d; }

private:
  ChoiceBuilder& typed(ChoiceType type, Value fallback);
  ChoicePtr m_d;
};

// choice(this, "bitrate").integer(250000)…
inline ChoiceBuilder choice(Context* object, std::string attr) { return ChoiceBuilder(object, std::move(attr)); }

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
