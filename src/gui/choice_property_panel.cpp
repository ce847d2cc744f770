/*
 * Builds a scrolling panel of controls, one per choice descriptor, that edit attributes of context
 * objects. The constructor collects descriptors, runs each dynamic hook, sorts and filters them,
 * and hands them to build. build lays them out in columns of page, section and subsection boxes
 * and makes each control through make_control. Edits go out through commit and commit_attr, which
 * set the attribute and emit its signal. follow and follow_condition listen for those signals to
 * update controls and enable states; detach drops all listeners and is also called by the
 * destructor.
 */
#include "gui/choice_property_panel.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/choice_property_entry.h"
#include "gui/choice_value.h"
#include "gui/icons/icons.h"
#include "gui/widgets/static_box_sizer.h"

namespace corvel::gui {

// The signal is named by the attribute and carries the new value and the object that owns it;
// listeners compare that owner.
SignalType<Value, const Context*> choice_signal(const std::string& attr) { return SignalType<Value, const Context*>{attr}; }
SignalType<Value, int64_t, std::string> chart_signal(const std::string& attr) {
  return SignalType<Value, int64_t, std::string>{attr};
}

namespace {

// Null descriptors are skipped. Texts are looked up as "choices/<name>" sheets, and names that
// find no sheet add nothing.
std::vector<ChoicePtr> resolve(Engine& engine, const std::vector<ChoiceItem>& items) {
  std::vector<ChoicePtr> all;
  for (const auto& item : items) {
    if (const auto* d = std::get_if<ChoicePtr>(&item)) {
      if (*d) all.push_back(*d);
    } else if (auto sheet = engine.lookup_as<ChoiceSheet>("choices/" + std::get<std::string>(item))) {
      all.insert(all.end(), sheet->entries().begin(), sheet->entries().end());
    }
  }
  return all;
}

// An explicit type wins. Otherwise the value's own kind is used, and an empty value counts as
// text.
Value::Kind entry_kind(const ChoiceDescriptor& d, const Value& value) {
  if (d.type) return d.value_kind();
  return value.is_none() ? Value::Kind::Text : value.kind();
}

}  // namespace

ChoicePropertyPanel::ChoicePropertyPanel(wxWindow* parent, Context& context, ChoicePanelOptions options)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxVSCROLL),
      m_context(context) {
  Engine& engine = context.engine();
  // choices_fn is evaluated once, here; the panel does not rebuild later.
  std::vector<ChoicePtr> all = resolve(engine, options.choices_fn ? options.choices_fn() : options.choices);
  all.insert(all.end(), options.injector.begin(), options.injector.end());
  // Dynamic hooks change descriptors in place before sorting, so changed sort keys take effect.
  for (auto& d : all)
    if (d->dynamic) d->dynamic(*d);
  m_entries_per_column = options.entries_per_column;
  // sorted_choices also fills in the page, section and subsection that build dereferences.
  build(options.constraint.apply(sorted_choices(std::move(all))));
  // Vertical scrolling only, 10 pixels per step, and only when scrolling is On.
  if (options.scrolling == Scrolling::On) SetScrollRate(0, 10);
}

ChoicePropertyPanel::~ChoicePropertyPanel() { detach(); }

void ChoicePropertyPanel::detach() {
  // Repeated calls do nothing, so an explicit detach before destruction is fine.
  if (m_detached) return;
  m_detached = true;
  for (auto& c : m_listeners) c.disconnect();
  m_listeners.clear();
}

// The first entry with that attribute wins; an attribute that got no control gives nullptr.
wxWindow* ChoicePropertyPanel::control(const std::string& attr) const {
  for (const auto& e : m_entries)
    if (e->d->attr == attr) return e->control;
  return nullptr;
}

std::vector<wxWindow*> ChoicePropertyPanel::windows(const std::string& attr) const {
  for (const auto& e : m_entries)
    if (e->d->attr == attr) return e->windows;
  return {};
}

void ChoicePropertyPanel::build(const std::vector<ChoicePtr>& descriptors) {
  Engine& engine = m_context.engine();
  Context& root = engine.root();
  const bool developer = choice_truthy(root.attr_value("developer_mode"));
  const bool tips = !choice_truthy(root.attr_value("disable_tool_tips"));
  auto* outer = new wxBoxSizer(wxHORIZONTAL);
  auto new_column = [&] {
    m_column = new wxBoxSizer(wxVERTICAL);
    outer->Add(m_column, 1, wxEXPAND | wxALL, 2);
    m_columns.push_back(m_column);
  };
  new_column();
  std::optional<std::string> page, section, subsection;
  Group page_group{nullptr, nullptr, false}, section_group{nullptr, nullptr, false}, group{nullptr, nullptr, false};
  // The counter advances for every descriptor, including ones skipped below. With 3 per column,
  // the fourth descriptor opens the second column.
  int counter = -1;
  for (const auto& d : descriptors) {
    if (m_entries_per_column && *m_entries_per_column > 0 && ++counter == *m_entries_per_column) {
      counter = -1;
      new_column();
      // Resetting the keys makes a new column open fresh boxes, even for the same page.
      page.reset();
      section.reset();
      subsection.reset();
    }
    const bool info = d->style == ChoiceStyle::Info;
    // Entries need an attribute and an object; only Info entries may lack them.
    if ((d->attr.empty() || !d->object) && !info) continue;
    if (d->hidden && !developer) continue;

    auto entry = std::make_shared<Entry>();
    entry->d = d;
    if (d->object && !d->attr.empty()) {
      entry->value = d->object->attr_value(d->attr);
      // An empty attribute falls back to the descriptor's default.
      if (entry->value.is_none()) entry->value = d->default_value;
    }
    entry->kind = entry_kind(*d, entry->value);
    entry->label = engine.translate(d->label.value_or(d->attr));

    // These dereferences rely on sorted_choices having filled the keys.
    const std::string& this_page = *d->page;
    const std::string& this_section = *d->section;
    const std::string& this_subsection = *d->subsection;
    if (!page || *page != this_page) {
      auto* box = new StaticBoxSizer(this, wxID_ANY, engine.translate(unsorted_label(this_page)), wxVERTICAL);
      m_column->Add(box, 0, wxEXPAND | wxALL, 4);
      page_group = {box, box->GetStaticBox(), false};
      page = this_page;
      section.reset();
    }
    if (!section || *section != this_section) {
      section = this_section;
      // An empty section puts its entries straight into the page box.
      section_group = page_group;
      if (!this_section.empty()) {
        auto* box = new StaticBoxSizer(page_group.parent, wxID_ANY, engine.translate(unsorted_label(this_section)), wxVERTICAL);
        page_group.sizer->Add(box, 0, wxEXPAND | wxALL, 2);
        section_group = {box, box->GetStaticBox(), false};
      }
      subsection.reset();
      group = section_group;
    }
    if (!subsection || *subsection != this_subsection) {
      subsection = this_subsection;
      group = section_group;
      if (!this_subsection.empty()) {
        std::string title = unsorted_label(this_subsection);
        // A subsection whose title is empty still gets a plain horizontal row, so its entries sit
        // side by side and stretch by weight.
        if (title.empty()) {
          auto* row = new wxBoxSizer(wxHORIZONTAL);
          section_group.sizer->Add(row, 0, wxEXPAND | wxALL, 2);
          group = {row, section_group.parent, true};
        } else {
          auto* box = new StaticBoxSizer(section_group.parent, wxID_ANY, engine.translate(title), wxHORIZONTAL);
          section_group.sizer->Add(box, 0, wxEXPAND | wxALL, 2);
          group = {box, box->GetStaticBox(), true};
        }
        if (d->icon) {
          // The icon is shown only when icon_svg finds it, at 16x16, leading the subsection row.
          // Only the descriptor that opens the subsection is checked.
          if (auto svg = icon_svg(*d->icon)) {
            auto bitmap = icon(*d->icon).bitmap(wxSize(16, 16));
            group.sizer->Add(new wxStaticBitmap(group.parent, wxID_ANY, bitmap), 0, wxALIGN_CENTER_VERTICAL);
            group.sizer->AddSpacer(5);
          }
        }
      }
    }

    Made made = make_control(group, entry);
    // Descriptors with no buildable control, such as a list that is not a chart, are dropped and
    // not recorded.
    if (!made.control) continue;
    entry->control = made.control;
    // Builders that filled `windows` themselves keep their list.
    if (entry->windows.empty()) entry->windows.push_back(made.control);
    if (d->width && *d->width > 0) made.control->SetMaxSize(wxSize(static_cast<int>(*d->width), -1));
    // A trailer is added only when the builder returned its own sizer.
    if (made.own && d->trailer)
      made.own->Add(new wxStaticText(made.own_parent, wxID_ANY, wxString::FromUTF8(" " + engine.translate(*d->trailer))), 0,
                    wxALIGN_CENTER_VERTICAL);
    m_choices.push_back(d);
    m_entries.push_back(entry);
    // Charts of lists skip the enable state, following and tool tips.
    if (d->style == ChoiceStyle::Chart && entry->kind == Value::Kind::List) continue;
    // A fixed enabled state takes precedence over a condition.
    if (d->enabled) {
      for (auto* w : entry->windows) w->Enable(*d->enabled);
    } else if (d->conditional) {
      follow_condition(entry);
    }
    // Info entries and buttons do not follow attribute signals.
    if (!info && d->style != ChoiceStyle::Button) follow(entry);
    if (d->tip && tips)
      for (auto* w : entry->windows) w->SetToolTip(wxString::FromUTF8(engine.translate(*d->tip)));
  }
  SetSizer(outer);
  FitInside();
}

void ChoicePropertyPanel::follow(const std::shared_ptr<Entry>& entry) {
  std::weak_ptr<Entry> weak = entry;
  m_listeners.push_back(m_context.listen(choice_signal(entry->d->attr), this,
                                         [weak](const std::string&, const Value& value, const Context* owner) {
    auto e = weak.lock();
    // Emissions from other owners and empty values are ignored, as are entries that have no update
    // hook.
    if (!e || owner != e->d->object || value.is_none() || !e->update) return;
    auto v = convert_choice_value(value, e->kind);
    // A value that does not convert is replaced by the descriptor's default, when one exists.
    if (!v && !e->d->default_value.is_none()) v = e->d->default_value;
    if (v) e->update(*v);
  }));
}

void ChoicePropertyPanel::follow_condition(const std::shared_ptr<Entry>& entry) {
  const ChoiceCondition& c = *entry->d->conditional;
  auto apply = [](Entry& e) {
    const ChoiceCondition& cond = *e.d->conditional;
    // Without a condition object the windows are disabled.
    bool on = cond.object && choice_condition_holds(cond.object->attr_value(cond.attr), cond.values);
    for (auto* w : e.windows) w->Enable(on);
  };
  apply(*entry);
  std::weak_ptr<Entry> weak = entry;
  // Any emission of the condition's attribute signal re-reads the attribute, whatever its owner.
  m_listeners.push_back(m_context.listen(choice_signal(c.attr), this, [weak, apply](const std::string&, const Value&, const Context*) {
    if (auto e = weak.lock()) apply(*e);
  }));
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_control(const Group& g, const std::shared_ptr<Entry>& e) {
  const ChoiceDescriptor& d = *e->d;
  const auto style = d.style;
  // Info entries only make controls for text; any other type is dropped.
  if (style == ChoiceStyle::Info) return d.type == ChoiceType::Text ? make_info(g, e) : Made{};
  // Colour is checked before the kind, so any colour-typed descriptor gets a colour button.
  if (d.type == ChoiceType::Colour) return make_colour(g, e);
  switch (e->kind) {
    case Value::Kind::Bool:
      return style == ChoiceStyle::Button ? make_button(g, e) : make_check(g, e);
    case Value::Kind::List:
      return style == ChoiceStyle::Chart ? make_chart(g, e) : Made{};
    case Value::Kind::Int:
    case Value::Kind::Real:
    case Value::Kind::Text: {
      // The first matching style wins. A Slider on a text kind, or an unlisted style, ends in a
      // plain text field; Combo takes any of the three kinds, and ComboSmall uses the list
      // builder.
      const bool text = e->kind == Value::Kind::Text, integer = e->kind == Value::Kind::Int;
      if (style == ChoiceStyle::File && text) return make_file(g, e);
      if (style == ChoiceStyle::Slider && !text) return make_slider(g, e);
      if (style == ChoiceStyle::Combo) return make_combo(g, e);
      if (style == ChoiceStyle::Radio && (text || integer)) return make_radio(g, e);
      if (style == ChoiceStyle::Option && (text || integer)) return make_list(g, e);
      if (style == ChoiceStyle::ComboSmall) return make_list(g, e);
      if (style == ChoiceStyle::Binary && integer) return make_binary(g, e);
      return make_text(g, e);
    }
    default:
      return {};
  }
}

void ChoicePropertyPanel::commit(const std::shared_ptr<Entry>& entry, const Value& value) {
  commit_attr(entry->d->object, entry->d->attr, value, entry->d->signals);
}

void ChoicePropertyPanel::commit_attr(Context* object, const std::string& attr, const Value& value,
                                      const std::vector<std::string>& signals) {
  // Writing the value already stored emits nothing, and a null object is ignored. The named
  // signals follow the attribute signal.
  if (!object || object->attr_value(attr) == value) return;
  object->set_attr(attr, value);
  m_context.emit(choice_signal(attr), value, static_cast<const Context*>(object));
  for (const auto& s : signals) m_context.emit(SignalType<>{s});
}

}  // namespace corvel::gui
