#pragma once
// One built entry of a ChoicePropertyPanel (shared by the panel's layout and its control builders).
#include <functional>
#include <string>
#include <vector>

#include "engine/choices.h"
#include "gui/choice_property_panel.h"

namespace corvel::gui {

struct ChoicePropertyPanel::Entry {
  ChoicePtr d;
  Value value;  // at build time: the attribute, else the default
  Value::Kind kind = Value::Kind::Text;
  std::string label;  // translated
  wxWindow* control = nullptr;
  std::vector<wxWindow*> windows;  // what the enable state and the tool tip act on
  // Brings the control up to a value already converted to `kind` (empty: it never changes).
  std::function<void(const Value&)> update;
  bool updating = false;  // set while the panel itself writes into the control
};

}  // namespace corvel::gui
