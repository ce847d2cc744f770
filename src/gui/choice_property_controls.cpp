// The control builders of ChoicePropertyPanel, one per style; the layout is in
// choice_property_panel.cpp.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/choice_property_entry.h"
#include "gui/choice_value.h"
#include "gui/desktop.h"
#include "gui/widgets/static_box_sizer.h"
#include "gui/widgets/validators.h"

namespace corvel::gui {

namespace {

// Every text handed to a control goes through here, so UTF-8 labels and values keep their
// non-ASCII characters.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }

// The list styles' entries as texts: `choices` (computed when an operation), else the default.
std::vector<std::string> choice_texts(const ChoiceDescriptor& d) {
  std::vector<std::string> out;
  // choices_fn runs on each call, at build time. The builders then capture this copy, so later
  // changes to the choices never reach their handlers.
  for (const auto& c : d.choices_fn ? d.choices_fn() : d.choices) out.push_back(choice_text(c));
  // With no choices but a default, the default becomes the only entry, so a list style still has
  // something to show.
  if (out.empty() && !d.default_value.is_none()) out.push_back(choice_text(d.default_value));
  return out;
}

// The entry a combo shows for a value: its text, or for numbers the nearest entry.
std::string shown_entry(const std::vector<std::string>& choices, const Value& value, Value::Kind kind) {
  // When the value is not a number, or nearest_choice finds nothing, this falls back to the
  // value's own text. That text need not be one of the entries.
  if (kind != Value::Kind::Text && value.is_number())
    if (auto at = nearest_choice(choices, value.to_real())) return choices[*at];
  return choice_text(value);
}

// A column without a type counts as text, so its edits are stored as typed.
ChoiceType column_type(const ChoiceColumn& c) { return c.type.value_or(ChoiceType::Text); }

// Gives the kind that a chart cell edit is converted to. Any type not listed here, for example
// Colour, is converted as text.
Value::Kind column_kind(ChoiceType t) {
  switch (t) {
    case ChoiceType::Boolean: return Value::Kind::Bool;
    case ChoiceType::Integer: return Value::Kind::Int;
    case ChoiceType::Floating: return Value::Kind::Real;
    case ChoiceType::List: return Value::Kind::List;
    default: return Value::Kind::Text;
  }
}

}  // namespace

namespace {

// Entries in a subsection row stretch by their weight; elsewhere they fill the width.
template <class Item>
void add_to_group(wxSizer* sizer, bool row, Item* item, const ChoiceDescriptor& d) {
  // A missing weight counts as 1 and a negative one as 0 (no stretch). For example, weight 3 takes
  // three times the spare width of weight 1.
  if (row)
    sizer->Add(item, static_cast<int>(std::max<int64_t>(0, d.weight.value_or(1))), wxALIGN_CENTER_VERTICAL | wxALL, 2);
  else
    sizer->Add(item, 0, wxEXPAND | wxALL, 2);
}

}  // namespace

// Sizers and bare windows both go through add_to_group, so both follow the same row or column
// rule.
void ChoicePropertyPanel::place(const Group& g, wxSizer* own, const std::shared_ptr<Entry>& e) {
  add_to_group(g.sizer, g.row, own, *e->d);
}

void ChoicePropertyPanel::add_window(const Group& g, wxWindow* window, const std::shared_ptr<Entry>& e) {
  add_to_group(g.sizer, g.row, window, *e->d);
}

// The entry's own horizontal sizer is placed in the group before the caller fills it. With a label
// it is a titled box, and `parent` becomes that box, so the caller must create its controls as its
// children. Otherwise `parent` is the group's window.
wxSizer* ChoicePropertyPanel::boxed(const Group& g, const std::shared_ptr<Entry>& e, wxWindow*& parent) {
  wxSizer* own;
  if (e->label.empty()) {
    own = new wxBoxSizer(wxHORIZONTAL);
    parent = g.parent;
  } else {
    auto* box = new StaticBoxSizer(g.parent, wxID_ANY, e->label, wxHORIZONTAL);
    own = box;
    parent = box->GetStaticBox();
  }
  place(g, own, e);
  return own;
}

// The row is a plain sizer, so the label is created on the group's window. Its trailing space
// separates it from the control that follows.
wxSizer* ChoicePropertyPanel::labelled_row(const Group& g, const std::shared_ptr<Entry>& e) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  if (!e->label.empty()) row->Add(new wxStaticText(g.parent, wxID_ANY, wx(e->label + " ")), 0, wxALIGN_CENTER_VERTICAL);
  place(g, row, e);
  return row;
}

// Makes one static text per line of the label, so "a\n\nb" gives three lines with an empty middle
// one. Only the first line is returned. The panel therefore puts only that line into `windows`,
// and the enable state and tool tip act on it alone.
ChoicePropertyPanel::Made ChoicePropertyPanel::make_info(const Group& g, const std::shared_ptr<Entry>& e) {
  wxStaticText* first = nullptr;
  size_t start = 0;
  const std::string& label = e->label;
  while (true) {
    size_t end = label.find('\n', start);
    // When no newline is left, a count of npos takes the rest of the label.
    auto* line = new wxStaticText(g.parent, wxID_ANY, wx(label.substr(start, end == std::string::npos ? end : end - start)));
    if (!first) first = line;
    g.sizer->Add(line, 0, wxALL, 2);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {first};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_button(const Group& g, const std::shared_ptr<Entry>& e) {
  auto* button = new wxButton(g.parent, wxID_ANY, wx(e->label));
  add_window(g, button, e);
  // Handlers hold the entry weakly. Once the panel no longer owns the entry, a click just returns.
  std::weak_ptr<Entry> weak = e;
  button->Bind(wxEVT_BUTTON, [this, weak](wxCommandEvent&) {
    auto entry = weak.lock();
    if (!entry) return;
    // Always announced, even when the attribute was already true.
    const ChoiceDescriptor& d = *entry->d;
    d.object->set_attr(d.attr, Value(true));
    // The owner is passed so listeners that compare owners accept it. Each named signal follows
    // without arguments.
    m_context.emit(choice_signal(d.attr), Value(true), static_cast<const Context*>(d.object));
    for (const auto& s : d.signals) m_context.emit(SignalType<>{s});
  });
  return {button};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_check(const Group& g, const std::shared_ptr<Entry>& e) {
  auto* check = new wxCheckBox(g.parent, wxID_ANY, wx(e->label));
  check->SetMinSize(wxSize(-1, 23));
  // Only an exact boolean true checks the box; other truthy values leave it unchecked.
  check->SetValue(e->value == Value(true));
  add_window(g, check, e);
  std::weak_ptr<Entry> weak = e;
  check->Bind(wxEVT_CHECKBOX, [this, weak](wxCommandEvent& event) {
    if (auto entry = weak.lock()) commit(entry, Value(event.IsChecked()));
  });
  // Values that are not booleans are ignored. SetValue runs only on a difference and raises no
  // wxEVT_CHECKBOX, so no commit follows.
  e->update = [check](const Value& v) {
    if (v.is_bool() && check->GetValue() != v.as_bool()) check->SetValue(v.as_bool());
  };
  return {check};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_file(const Group& g, const std::shared_ptr<Entry>& e) {
  wxWindow* parent = nullptr;
  wxSizer* own = boxed(g, e, parent);
  // Because of wxTE_PROCESS_ENTER, only Enter commits; typing alone changes nothing.
  auto* field = new wxTextCtrl(parent, wxID_ANY, wx(choice_text(e->value)), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  auto* browse = new wxButton(parent, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  own->Add(field, 1, wxALIGN_CENTER_VERTICAL);
  own->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  // Both the field and the browse button are listed, so the enable state and tool tip cover both.
  e->windows = {field, browse};
  std::weak_ptr<Entry> weak = e;
  field->Bind(wxEVT_TEXT_ENTER, [this, weak, field](wxCommandEvent&) {
    auto entry = weak.lock();
    if (!entry) return;
    // Text that does not convert to the entry's kind is dropped, and the field keeps what was
    // typed.
    if (auto v = convert_choice_text(field->GetValue().utf8_string(), entry->kind)) commit(entry, *v);
  });
  browse->Bind(wxEVT_BUTTON, [this, weak, field](wxCommandEvent&) {
    auto entry = weak.lock();
    if (!entry) return;
    std::string wildcard = entry->d->wildcard.value_or("");
    // A missing or empty wildcard becomes "*", matching every file.
    auto path = desktop().choose_file(this, entry->label, wildcard.empty() ? "*" : wildcard);
    if (!path) return;
    // ChangeValue raises no text event. The commit below stores the path as text, whatever the
    // entry's kind.
    field->ChangeValue(wx(*path));
    Layout();
    commit(entry, Value(*path));
  });
  // The comparison is by text, so an equal value leaves the field untouched.
  e->update = [field](const Value& v) {
    if (field->GetValue().utf8_string() != choice_text(v)) field->ChangeValue(wx(choice_text(v)));
  };
  return {field, own, parent};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_slider(const Group& g, const std::shared_ptr<Entry>& e) {
  wxWindow* parent = nullptr;
  wxSizer* own = boxed(g, e, parent);
  const auto& d = *e->d;
  // Bounds are rounded to whole numbers and default to 0, so missing bounds give a 0..0 slider.
  // For example, min 0.4 and max 9.6 give 0..10.
  int low = static_cast<int>(std::lround(d.min.value_or(0.0))), high = static_cast<int>(std::lround(d.max.value_or(0.0)));
  // A value that is not a number puts the thumb at the low end.
  int at = e->value.is_number() ? static_cast<int>(std::lround(e->value.to_real())) : low;
  auto* slider = new wxSlider(parent, wxID_ANY, at, low, high, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL | wxSL_VALUE_LABEL);
  own->Add(slider, 1, wxEXPAND);
  std::weak_ptr<Entry> weak = e;
  slider->Bind(wxEVT_SLIDER, [this, weak, slider](wxCommandEvent&) {
    auto entry = weak.lock();
    if (!entry) return;
    // The whole-number position is converted to the entry's kind before the commit.
    if (auto v = convert_choice_value(Value(int64_t{slider->GetValue()}), entry->kind)) commit(entry, *v);
  });
  e->update = [slider](const Value& v) {
    if (!v.is_number()) return;
    int pos = static_cast<int>(std::lround(v.to_real()));
    if (slider->GetValue() != pos) slider->SetValue(pos);
  };
  return {slider, own, parent};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_combo(const Group& g, const std::shared_ptr<Entry>& e) {
  wxWindow* parent = nullptr;
  wxSizer* own = boxed(g, e, parent);
  std::vector<std::string> choices = choice_texts(*e->d);
  wxArrayString items;
  for (const auto& c : choices) items.Add(wx(c));
  // The starting text comes from shown_entry and may be a value that is not among the items.
  auto* combo = new wxComboBox(parent, wxID_ANY, wx(shown_entry(choices, e->value, e->kind)), wxDefaultPosition,
                               wxDefaultSize, items);
  own->Add(combo, 1, wxEXPAND);
  std::weak_ptr<Entry> weak = e;
  // Only picking an item raises wxEVT_COMBOBOX; text typed into the combo is not committed here.
  combo->Bind(wxEVT_COMBOBOX, [this, weak, combo](wxCommandEvent&) {
    auto entry = weak.lock();
    if (!entry) return;
    if (auto v = convert_choice_text(combo->GetValue().utf8_string(), entry->kind)) commit(entry, *v);
  });
  Value::Kind kind = e->kind;
  // The lambda holds its own copies of the entries and the kind. ChangeValue raises no event, so
  // updates do not loop back into a commit.
  e->update = [combo, choices, kind](const Value& v) {
    std::string text = shown_entry(choices, v, kind);
    if (combo->GetValue().utf8_string() != text) combo->ChangeValue(wx(text));
  };
  return {combo, own, parent};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_radio(const Group& g, const std::shared_ptr<Entry>& e) {
  // The radio box's own title carries the label, so it sits in a plain row instead of a boxed
  // sizer.
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  place(g, row, e);
  std::vector<std::string> choices = choice_texts(*e->d);
  wxArrayString items;
  for (const auto& c : choices) items.Add(wx(c));
  // Three columns, filled across, so 7 entries take 3 rows.
  auto* radio = new wxRadioBox(g.parent, wxID_ANY, wx(e->label), wxDefaultPosition, wxDefaultSize, items, 3, wxRA_SPECIFY_COLS);
  row->Add(radio, 1, wxEXPAND);
  // For whole-number entries the value is an index: 2 selects the third entry. An index out of
  // range leaves the box's initial selection.
  if (e->kind == Value::Kind::Int) {
    if (e->value.is_int() && e->value.as_int() >= 0 && e->value.as_int() < static_cast<int64_t>(choices.size()))
      radio->SetSelection(static_cast<int>(e->value.as_int()));
  } else {
    // Other kinds match by text. A value not among the entries selects the first one.
    auto at = std::find(choices.begin(), choices.end(), choice_text(e->value));
    if (!choices.empty()) radio->SetSelection(at == choices.end() ? 0 : static_cast<int>(at - choices.begin()));
  }
  std::weak_ptr<Entry> weak = e;
  radio->Bind(wxEVT_RADIOBOX, [this, weak, choices](wxCommandEvent& event) {
    auto entry = weak.lock();
    int i = event.GetSelection();
    if (!entry || i < 0 || static_cast<size_t>(i) >= choices.size()) return;
    // Whole-number entries commit the index; the others commit the entry's text. No update hook is
    // set, so the selection never follows later changes.
    commit(entry, entry->kind == Value::Kind::Int ? Value(int64_t{i}) : Value(choices[static_cast<size_t>(i)]));
  });
  return {radio, row, g.parent};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_list(const Group& g, const std::shared_ptr<Entry>& e) {
  const ChoiceDescriptor& d = *e->d;
  const bool option = d.style == ChoiceStyle::Option;
  wxSizer* row = labelled_row(g, e);
  std::vector<std::string> choices = choice_texts(d);
  // Option style shows the display texts but commits the choice text at the same index, so display
  // must line up with choices. With display {"Low","High"} and choices {"1","2"}, picking "High"
  // commits "2" converted to the kind.
  std::vector<std::string> shown = option && !d.display.empty() ? d.display : choices;
  wxArrayString items;
  for (const auto& c : shown) items.Add(wx(c));
  auto* list = new wxChoice(g.parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
  if (option) {
    std::string current = choice_text(e->value);
    auto at = std::find(choices.begin(), choices.end(), current);
    if (at == choices.end()) {
      // A value outside the choices is shown first and selected.
      list->Insert(wx(current), 0);
      choices.insert(choices.begin(), current);
      list->SetSelection(0);
    } else {
      list->SetSelection(static_cast<int>(at - choices.begin()));
    }
  } else {
    // The match is case-sensitive. Only this non-Option branch sets an update hook; Option lists
    // do not follow later changes.
    int at = list->FindString(wx(shown_entry(choices, e->value, e->kind)), true);
    if (at != wxNOT_FOUND) list->SetSelection(at);
    Value::Kind kind = e->kind;
    e->update = [list, choices, kind](const Value& v) {
      int i = list->FindString(wx(shown_entry(choices, v, kind)), true);
      if (i != wxNOT_FOUND && i != list->GetSelection()) list->SetSelection(i);
    };
  }
  // Without a positive width, the list is capped at its best width plus 30 so it does not stretch.
  // A positive width is applied by the panel afterwards.
  if (!d.width || *d.width <= 0) list->SetMaxSize(wxSize(list->GetBestSize().x + 30, -1));
  row->Add(list, 0, wxALIGN_CENTER_VERTICAL);
  std::weak_ptr<Entry> weak = e;
  list->Bind(wxEVT_CHOICE, [this, weak, choices](wxCommandEvent& event) {
    auto entry = weak.lock();
    int i = event.GetSelection();
    if (!entry || i < 0 || static_cast<size_t>(i) >= choices.size()) return;
    // A choice text that does not convert to the entry's kind is not committed.
    if (auto v = convert_choice_text(choices[static_cast<size_t>(i)], entry->kind)) commit(entry, *v);
  });
  return {list, row, g.parent};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_binary(const Group& g, const std::shared_ptr<Entry>& e) {
  wxWindow* parent = nullptr;
  wxSizer* own = boxed(g, e, parent);
  const ChoiceDescriptor& d = *e->d;
  // 8 bits when none is given, clamped to 0..64.
  const int bits = static_cast<int>(std::clamp<int64_t>(d.bits.value_or(8), 0, 64));
  // The attribute as a whole number; a missing one counts as its default (the mask's as 0).
  auto int_attr = [](Context* object, const std::string& attr, const Value& fallback = Value()) {
    Value v = object->attr_value(attr);
    if (!v.is_int()) v = fallback;
    return v.is_int() ? v.as_int() : int64_t{0};
  };
  const int64_t value = e->value.is_int() ? e->value.as_int() : 0;
  // A missing mask attribute counts as 0, which disables every value box.
  const int64_t mask = d.mask ? int_attr(d.object, *d.mask) : 0;
  auto* captions = new wxBoxSizer(wxVERTICAL);
  // The empty caption lines up with the row of bit numbers.
  captions->Add(new wxStaticText(parent, wxID_ANY, ""), 0, wxALL, 1);
  if (d.mask) captions->Add(new wxStaticText(parent, wxID_ANY, "mask "), 1, wxALL, 1);
  captions->Add(new wxStaticText(parent, wxID_ANY, "value "), 1, wxALL, 1);
  own->Add(captions, 0);
  e->windows.clear();
  std::weak_ptr<Entry> weak = e;
  // Each bit gets a column: its number, the mask box when a mask exists, then the value box. A
  // value of 5 checks bits 0 and 2.
  for (int bit = 0; bit < bits; ++bit) {
    const int64_t one = int64_t{1} << bit;
    auto* col = new wxBoxSizer(wxVERTICAL);
    col->Add(new wxStaticText(parent, wxID_ANY, wxString::Format("%d", bit)), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 1);
    wxCheckBox* mask_check = nullptr;
    if (d.mask) {
      mask_check = new wxCheckBox(parent, wxID_ANY, "");
      mask_check->SetValue((mask & one) != 0);
      col->Add(mask_check, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 1);
      e->windows.push_back(mask_check);
    }
    auto* value_check = new wxCheckBox(parent, wxID_ANY, "");
    value_check->SetValue((value & one) != 0);
    if (d.mask) value_check->Enable((mask & one) != 0);
    col->Add(value_check, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 1);
    e->windows.push_back(value_check);
    // The first value box becomes the control. With 0 bits none is made, the control stays null,
    // and the panel drops the entry.
    if (!e->control) e->control = value_check;
    own->Add(col, 0);
    value_check->Bind(wxEVT_CHECKBOX, [this, weak, one, int_attr](wxCommandEvent& event) {
      auto entry = weak.lock();
      if (!entry) return;
      // Rereads the attribute rather than the build-time value, so bits set through other boxes
      // are kept. A missing attribute counts as the default. For example, now 5: unchecking bit 2
      // gives 1, and checking bit 1 gives 7.
      int64_t now = int_attr(entry->d->object, entry->d->attr, entry->d->default_value);
      commit(entry, Value(event.IsChecked() ? (now | one) : (now & ~one)));
    });
    if (mask_check)
      mask_check->Bind(wxEVT_CHECKBOX, [this, weak, one, int_attr, value_check](wxCommandEvent& event) {
        auto entry = weak.lock();
        if (!entry) return;
        // The mask box enables its value box and writes only the mask attribute, with the
        // descriptor's signals. The value attribute is left as it is.
        value_check->Enable(event.IsChecked());
        const ChoiceDescriptor& desc = *entry->d;
        int64_t now = int_attr(desc.object, *desc.mask);
        commit_attr(desc.object, *desc.mask, Value(event.IsChecked() ? (now | one) : (now & ~one)), desc.signals);
      });
  }
  // The bit check boxes do not follow later changes of the attribute.
  return {e->control, own, parent};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_chart(const Group&, const std::shared_ptr<Entry>& e) {
  const ChoiceDescriptor& d = *e->d;
  // The table is a child of the panel itself and goes straight into the current column, outside
  // the page and section boxes; the group is ignored.
  auto* table = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxDV_HORIZ_RULES | wxDV_VERT_RULES | wxDV_SINGLE);
  for (const auto& c : d.columns)
    table->AppendTextColumn(wx(m_context.engine().translate(c.label)),
                            c.editable ? wxDATAVIEW_CELL_EDITABLE : wxDATAVIEW_CELL_INERT, static_cast<int>(c.width));
  if (e->value.is_list())
    for (const auto& row : e->value.as_list().items) {
      wxVector<wxVariant> cells;
      // chart_cell reads each row's cell by the column's attribute, and the cell shows it as text.
      for (const auto& c : d.columns) cells.push_back(wxVariant(wx(choice_text(chart_cell(row, c.attr)))));
      table->AppendItem(cells);
    }
  m_column->Add(table, 1, wxEXPAND | wxALL, 2);
  std::weak_ptr<Entry> weak = e;
  table->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, [this, weak, table](wxDataViewEvent& event) {
    auto entry = weak.lock();
    // `updating` swallows the event that the handler's own SetTextValue below may raise.
    if (!entry || entry->updating) return;
    const ChoiceDescriptor& desc = *entry->d;
    int row = table->ItemToRow(event.GetItem());
    int col = event.GetColumn();
    // Edits in columns out of range or not editable are ignored.
    if (row < 0 || col < 0 || static_cast<size_t>(col) >= desc.columns.size() || !desc.columns[col].editable) return;
    const ChoiceColumn& column = desc.columns[static_cast<size_t>(col)];
    // Reads the current list from the object, changes one cell, and writes the whole list back.
    // There is no equality check: every accepted edit is stored and emits chart_signal with the
    // row index and column attribute.
    Value list = desc.object->attr_value(desc.attr);
    if (!list.is_list() || static_cast<size_t>(row) >= list.as_list().items.size()) return;
    Value& cells = list.as_list().items[static_cast<size_t>(row)];
    auto v = convert_choice_text(table->GetTextValue(static_cast<unsigned>(row), static_cast<unsigned>(col)).utf8_string(),
                                 column_kind(column_type(column)));
    if (!v) {
      // Not a value of the column's type: the cell shows the stored one again.
      entry->updating = true;
      table->SetTextValue(wx(choice_text(chart_cell(cells, column.attr))), static_cast<unsigned>(row), static_cast<unsigned>(col));
      entry->updating = false;
      return;
    }
    cells = with_chart_cell(cells, column.attr, *v);
    desc.object->set_attr(desc.attr, list);
    m_context.emit(chart_signal(desc.attr), list, int64_t{row}, column.attr);
  });
  return {table};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_colour(const Group& g, const std::shared_ptr<Entry>& e) {
  wxWindow* parent = nullptr;
  wxSizer* own = boxed(g, e, parent);
  auto* button = new wxButton(parent, wxID_ANY, "");
  // Painted in the colour, labelled with its text in black or white, whichever reads better.
  auto paint = [button](const std::string& text) {
    // wxColour parses the text; unreadable text leaves the button unchanged.
    wxColour colour(wx(text));
    if (!colour.IsOk()) return;
    button->SetBackgroundColour(colour);
    // 3*255/2 is 382 in integer arithmetic. #808080 sums to 384 and gets a black label; #7F7F7F
    // sums to 381 and gets a white one.
    bool light = colour.Red() + colour.Green() + colour.Blue() > 3 * 255 / 2;
    button->SetForegroundColour(light ? *wxBLACK : *wxWHITE);
    // The label becomes the "#RRGGBB" form, which update compares against and the chooser starts
    // from.
    button->SetLabel(colour.GetAsString(wxC2S_HTML_SYNTAX));
  };
  paint(choice_text(e->value));
  own->Add(button, 1, wxEXPAND);
  std::weak_ptr<Entry> weak = e;
  button->Bind(wxEVT_BUTTON, [this, weak, button, paint](wxCommandEvent&) {
    auto entry = weak.lock();
    if (!entry) return;
    auto chosen = desktop().choose_colour(this, button->GetLabel().utf8_string());
    if (!chosen) return;
    paint(*chosen);
    commit(entry, Value(*chosen));
  });
  e->update = [paint, button](const Value& v) {
    // A value given as a colour name never equals the "#RRGGBB" label, so it is repainted each
    // time.
    if (button->GetLabel().utf8_string() != choice_text(v)) paint(choice_text(v));
  };
  return {button, own, parent};
}

ChoicePropertyPanel::Made ChoicePropertyPanel::make_text(const Group& g, const std::shared_ptr<Entry>& e) {
  wxWindow* parent = nullptr;
  wxSizer* own = boxed(g, e, parent);
  const ChoiceDescriptor& d = *e->d;
  auto* text = new wxTextCtrl(parent, wxID_ANY, wx(choice_text(e->value)), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  // Validators bound the input by the descriptor's min and max, for whole and real numbers only.
  if (e->kind == Value::Kind::Int) text->SetValidator(IntegerValidator(d.min, d.max));
  if (e->kind == Value::Kind::Real) text->SetValidator(FloatingPointValidator(d.min, d.max));
  own->Add(text, 1, wxEXPAND);
  std::weak_ptr<Entry> weak = e;
  text->Bind(wxEVT_TEXT_ENTER, [this, weak, text](wxCommandEvent&) {
    auto entry = weak.lock();
    if (!entry) return;
    if (auto v = convert_choice_text(text->GetValue().utf8_string(), entry->kind)) commit(entry, *v);
  });
  Value::Kind kind = e->kind;
  e->update = [text, kind](const Value& v) {
    // Compares values, not texts, so a shown "1.50" stays for 1.5. Shown text that does not
    // convert is replaced.
    auto shown = convert_choice_text(text->GetValue().utf8_string(), kind);
    if (!shown || !(*shown == v)) text->ChangeValue(wx(choice_text(v)));
  };
  return {text, own, parent};
}

}  // namespace corvel::gui
