#include "gui/choice_property_panel.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/widgets/static_box_sizer.h"
#include "gui/widgets/validators.h"

namespace corvel::gui {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }

// A number's or a word's text read as `kind`; nothing when it does not convert.
std::optional<Value> convert(const std::string& raw, Value::Kind kind) {
  std::string text = raw;
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  switch (kind) {
    case Value::Kind::Text:
      return Value(raw);
    case Value::Kind::Bool: {
      std::string l = lower(text);
      if (l == "true" || l == "1" || l == "yes") return Value(true);
      if (l == "false" || l == "0" || l == "no") return Value(false);
      return std::nullopt;
    }
    case Value::Kind::Int: {
      if (!integer_text_valid(text, std::nullopt, std::nullopt)) return std::nullopt;
      std::string digits;
      for (char c : text)
        if (c != '_') digits += c;
      bool negative = !digits.empty() && digits[0] == '-';
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
      int base = 10;
      if (digits.size() > 2 && digits[0] == '0' && std::isalpha(static_cast<unsigned char>(digits[1]))) {
        char p = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[1])));
        base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
        digits.erase(0, 2);
      }
      int64_t v = std::strtoll(digits.c_str(), nullptr, base);
      return Value(negative ? -v : v);
    }
    case Value::Kind::Real: {
      auto v = parse_floating_literal(text);
      if (!v) return std::nullopt;
      return Value(*v);
    }
    default:
      return std::nullopt;
  }
}

std::optional<Value> convert(const Value& value, Value::Kind kind) {
  if (value.kind() == kind) return value;
  if (kind == Value::Kind::Real && value.is_int()) return Value(static_cast<double>(value.as_int()));
  if (kind == Value::Kind::Text) return Value(value.str());
  return convert(value.str(), kind);
}

std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.is_text() ? v.as_text() : v.str(); }

const std::string kLastPriority = "ZZZZZZZZZZZZ";

}  // namespace

SignalType<Value, const Context*> choice_signal(const std::string& attr) { return SignalType<Value, const Context*>{attr}; }

bool PageConstraint::keeps(const std::string& page) const {
  if (pages.empty()) return true;
  std::string p = lower(page);
  bool any_include = false, included = false;
  for (const auto& raw : pages) {
    std::string name = lower(raw);
    if (name.starts_with("-")) {
      if (name.substr(1) == p) return false;
    } else {
      any_include = true;
      if (name == p) included = true;
    }
  }
  return !any_include || included;
}

std::vector<ChoicePtr> sorted_choices(std::vector<ChoicePtr> choices) {
  auto key = [](const ChoicePtr& d) {
    return std::make_tuple(d->page.value_or(""), d->section.value_or(""), d->subsection.value_or(""),
                           d->priority.value_or(kLastPriority));
  };
  std::stable_sort(choices.begin(), choices.end(), [&](const ChoicePtr& a, const ChoicePtr& b) { return key(a) < key(b); });
  return choices;
}

struct ChoicePropertyPanel::Entry {
  ChoicePtr d;
  Value::Kind kind = Value::Kind::Text;
  wxWindow* control = nullptr;
};

ChoicePropertyPanel::ChoicePropertyPanel(wxWindow* parent, Context& context, const std::vector<std::string>& sheets,
                                         PageConstraint constraint, std::vector<ChoicePtr> extra)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxVSCROLL),
      m_context(context) {
  Engine& engine = context.engine();
  std::vector<ChoicePtr> all;
  for (const auto& sheet : sheets)
    if (auto found = engine.lookup_as<ChoiceSheet>("choices/" + sheet))
      all.insert(all.end(), found->entries().begin(), found->entries().end());
  all.insert(all.end(), extra.begin(), extra.end());
  for (auto& d : all)
    if (d->dynamic) d->dynamic(*d);
  std::vector<ChoicePtr> kept;
  for (auto& d : sorted_choices(all))
    if (constraint.keeps(d->page.value_or(""))) kept.push_back(d);
  build(kept);
}

ChoicePropertyPanel::~ChoicePropertyPanel() { detach(); }

void ChoicePropertyPanel::detach() {
  if (m_detached) return;
  m_detached = true;
  for (auto& c : m_listeners) c.disconnect();
  m_listeners.clear();
}

wxWindow* ChoicePropertyPanel::control(const std::string& attr) const {
  for (const auto& e : m_entries)
    if (e->d->attr == attr) return e->control;
  return nullptr;
}

void ChoicePropertyPanel::build(const std::vector<ChoicePtr>& descriptors) {
  Engine& engine = m_context.engine();
  bool developer = engine.root().attr_value("developer_mode") == Value(true);
  auto* column = new wxBoxSizer(wxVERTICAL);
  StaticBoxSizer* page_box = nullptr;
  StaticBoxSizer* section_box = nullptr;
  std::optional<std::string> page, section;
  for (const auto& d : descriptors) {
    bool info = d->style == ChoiceStyle::Info;
    if ((d->attr.empty() || !d->object) && !info) continue;
    if (d->hidden && !developer) continue;
    auto entry = std::make_shared<Entry>();
    entry->d = d;
    entry->kind = d->value_kind();
    std::string this_page = d->page.value_or(""), this_section = d->section.value_or("");
    if (!page || *page != this_page) {
      page_box = new StaticBoxSizer(this, wxID_ANY, engine.translate(strip_order_prefix(this_page)), wxVERTICAL);
      column->Add(page_box, 0, wxEXPAND | wxALL, 4);
      page = this_page;
      section.reset();
      section_box = nullptr;
    }
    if (!section || *section != this_section) {
      section = this_section;
      section_box = nullptr;
      if (!this_section.empty()) {
        section_box = new StaticBoxSizer(page_box->GetStaticBox(), wxID_ANY,
                                         engine.translate(strip_order_prefix(this_section)), wxVERTICAL);
        page_box->Add(section_box, 0, wxEXPAND | wxALL, 2);
      }
    }
    wxSizer* group = section_box ? static_cast<wxSizer*>(section_box) : page_box;
    wxWindow* parent = section_box ? section_box->GetStaticBox() : page_box->GetStaticBox();
    entry->control = make_control(parent, group, entry);
    if (!entry->control) continue;
    if (d->width && *d->width > 0) entry->control->SetMaxSize(wxSize(static_cast<int>(*d->width), -1));
    if (d->enabled) entry->control->Enable(*d->enabled);
    if (d->tip && engine.root().attr_value("disable_tool_tips") != Value(true))
      entry->control->SetToolTip(wx(engine.translate(*d->tip)));
    m_choices.push_back(d);
    m_entries.push_back(entry);
    if (info || d->style == ChoiceStyle::Button) continue;
    // Follow later changes of the attribute made elsewhere.
    std::weak_ptr<Entry> weak = entry;
    m_listeners.push_back(m_context.listen(choice_signal(d->attr), this, [weak](const std::string&, const Value& value, const Context* owner) {
      auto e = weak.lock();
      if (!e || owner != e->d->object || value.is_none()) return;
      auto v = convert(value, e->kind);
      if (!v) v = e->d->default_value.is_none() ? std::nullopt : std::optional<Value>(e->d->default_value);
      if (!v) return;
      if (auto* check = dynamic_cast<wxCheckBox*>(e->control)) {
        if (v->is_bool() && check->GetValue() != v->as_bool()) check->SetValue(v->as_bool());
      } else if (auto* text = dynamic_cast<wxTextCtrl*>(e->control)) {
        auto shown = convert(text->GetValue().utf8_string(), e->kind);
        if (!shown || !(*shown == *v)) text->ChangeValue(wx(text_of(*v)));
      } else if (auto* combo = dynamic_cast<wxComboBox*>(e->control)) {
        combo->SetValue(wx(text_of(*v)));
      } else if (auto* list = dynamic_cast<wxChoice*>(e->control)) {
        int at = list->FindString(wx(text_of(*v)));
        if (at != wxNOT_FOUND && e->d->style == ChoiceStyle::ComboSmall) list->SetSelection(at);
      }
    }));
  }
  SetSizer(column);
  FitInside();
  SetScrollRate(0, 10);
}

wxWindow* ChoicePropertyPanel::make_control(wxWindow* parent, wxSizer* sizer, const std::shared_ptr<Entry>& entry) {
  Engine& engine = m_context.engine();
  const ChoiceDescriptor& d = *entry->d;
  std::string label = engine.translate(d.label.value_or(d.attr));
  Value value;
  if (d.object && !d.attr.empty()) {
    value = d.object->attr_value(d.attr);
    if (value.is_none()) value = d.default_value;
  }
  std::weak_ptr<Entry> weak = entry;
  auto commit_text = [this, weak](const std::string& text) {
    auto e = weak.lock();
    if (!e) return;
    if (auto v = convert(text, e->kind)) commit(e, *v);  // a text that does not convert is dropped
  };
  std::vector<std::string> choices;
  for (const auto& c : d.choices_fn ? d.choices_fn() : d.choices) choices.push_back(text_of(c));
  if (choices.empty() && !d.default_value.is_none()) choices.push_back(text_of(d.default_value));

  if (d.style == ChoiceStyle::Info) {
    wxStaticText* first = nullptr;
    size_t start = 0;
    while (start <= label.size()) {
      size_t end = label.find('\n', start);
      auto* line = new wxStaticText(parent, wxID_ANY, wx(label.substr(start, end == std::string::npos ? end : end - start)));
      if (!first) first = line;
      sizer->Add(line, 0, wxALL, 2);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return first;
  }
  if (entry->kind == Value::Kind::Bool && d.style == ChoiceStyle::Button) {
    auto* button = new wxButton(parent, wxID_ANY, wx(label));
    sizer->Add(button, 0, wxALL, 2);
    button->Bind(wxEVT_BUTTON, [this, weak](wxCommandEvent&) {
      auto e = weak.lock();
      if (!e) return;
      e->d->object->set_attr(e->d->attr, Value(true));
      m_context.emit(choice_signal(e->d->attr), Value(true), static_cast<const Context*>(e->d->object));
      for (const auto& s : e->d->signals) m_context.emit(SignalType<>{s});
    });
    return button;
  }
  if (entry->kind == Value::Kind::Bool) {
    auto* check = new wxCheckBox(parent, wxID_ANY, wx(label));
    check->SetMinSize(wxSize(-1, 23));
    check->SetValue(value == Value(true));
    sizer->Add(check, 0, wxALL, 2);
    check->Bind(wxEVT_CHECKBOX, [this, weak](wxCommandEvent& event) {
      if (auto e = weak.lock()) commit(e, Value(event.IsChecked()));
    });
    return check;
  }
  if (entry->kind == Value::Kind::List || entry->kind == Value::Kind::Bytes) return nullptr;
  bool small = d.style == ChoiceStyle::ComboSmall || d.style == ChoiceStyle::Option;
  if (small || d.style == ChoiceStyle::Combo) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (!label.empty()) row->Add(new wxStaticText(parent, wxID_ANY, wx(label + " ")), 0, wxALIGN_CENTER_VERTICAL);
    std::vector<std::string> shown = choices;
    if (d.style == ChoiceStyle::Option && !d.display.empty()) shown = d.display;
    wxArrayString items;
    for (const auto& c : shown) items.Add(wx(c));
    wxWindow* made = nullptr;
    std::string current = text_of(value);
    if (small) {
      auto* list = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
      auto at = std::find(choices.begin(), choices.end(), current);
      if (at == choices.end() && d.style == ChoiceStyle::Option) {
        // A value outside the choices is shown first and selected.
        list->Insert(wx(current), 0);
        choices.insert(choices.begin(), current);
        list->SetSelection(0);
      } else if (at != choices.end()) {
        list->SetSelection(static_cast<int>(at - choices.begin()));
      }
      list->Bind(wxEVT_CHOICE, [commit_text, choices](wxCommandEvent& event) {
        int i = event.GetSelection();
        if (i >= 0 && static_cast<size_t>(i) < choices.size()) commit_text(choices[static_cast<size_t>(i)]);
      });
      made = list;
    } else {
      auto* combo = new wxComboBox(parent, wxID_ANY, wx(current), wxDefaultPosition, wxDefaultSize, items);
      combo->Bind(wxEVT_COMBOBOX, [commit_text, combo](wxCommandEvent&) { commit_text(combo->GetValue().utf8_string()); });
      made = combo;
    }
    row->Add(made, small ? 0 : 1, wxEXPAND);
    sizer->Add(row, 0, wxEXPAND | wxALL, 2);
    return made;
  }
  // A plain text field; Enter commits.
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  if (!label.empty()) row->Add(new wxStaticText(parent, wxID_ANY, wx(label + " ")), 0, wxALIGN_CENTER_VERTICAL);
  auto* text = new wxTextCtrl(parent, wxID_ANY, wx(text_of(value)), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  if (entry->kind == Value::Kind::Int) text->SetValidator(IntegerValidator(d.min, d.max));
  if (entry->kind == Value::Kind::Real) text->SetValidator(FloatingPointValidator(d.min, d.max));
  text->Bind(wxEVT_TEXT_ENTER, [commit_text, text](wxCommandEvent&) { commit_text(text->GetValue().utf8_string()); });
  row->Add(text, 1, wxEXPAND);
  sizer->Add(row, 0, wxEXPAND | wxALL, 2);
  return text;
}

void ChoicePropertyPanel::commit(const std::shared_ptr<Entry>& entry, const Value& value) {
  const ChoiceDescriptor& d = *entry->d;
  if (!d.object || d.object->attr_value(d.attr) == value) return;
  d.object->set_attr(d.attr, value);
  m_context.emit(choice_signal(d.attr), value, static_cast<const Context*>(d.object));
  for (const auto& s : d.signals) m_context.emit(SignalType<>{s});
}

}  // namespace corvel::gui
