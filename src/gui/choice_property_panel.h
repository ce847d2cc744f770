#pragma once
// ChoicePropertyPanel: a form built from choice descriptors. It resolves choice sheets and
// descriptors, sorts and filters them (ChoiceConstraint; hidden entries only in `developer_mode`),
// groups them into boxes per page and section and rows per subsection, optionally in columns of a
// fixed number of entries, and builds one control per descriptor by its type and style: check box,
// button, file field, slider, combo, radio box, option and small drop-down lists, bit check boxes
// ("binary"), an editable table ("chart"), colour button, text field with the number validators,
// info lines. Every accepted edit is stored in the described attribute and announced by the signal
// named like the attribute (payload: new value, owning context) followed by the descriptor's extra
// signals; each control follows later changes of its attribute, and controls with a `conditional`
// follow the attribute that enables them, until the panel is detached. The panel writes nothing
// to the settings file itself: a context's attribute is saved with that context. GUI thread only.
#include <wx/scrolwin.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/choices.h"
#include "engine/signals.h"
#include "gui/choice_constraint.h"
#include "gui/pane_widget.h"

class wxSizer;

namespace corvel {
class Context;
}

namespace corvel::gui {

// The change signal of one attribute: (new value, the context that owns the attribute).
SignalType<Value, const Context*> choice_signal(const std::string& attr);
// The signal a chart sends after a cell edit: (the whole list, row position, column key).
SignalType<Value, int64_t, std::string> chart_signal(const std::string& attr);

// One item of what a panel shows: a sheet name (looked up as "choices/<name>") or a descriptor.
using ChoiceItem = std::variant<std::string, ChoicePtr>;

enum class Scrolling { On, Off };

struct ChoicePanelOptions {
  std::vector<ChoiceItem> choices;
  std::function<std::vector<ChoiceItem>()> choices_fn;  // when set, called instead of `choices`
  ChoiceConstraint constraint;
  std::optional<int> entries_per_column;
  std::vector<ChoicePtr> injector;  // appended to the resolved descriptors
  Scrolling scrolling = Scrolling::On;
};

class ChoicePropertyPanel final : public wxScrolledWindow, public PaneWidget {
public:
  ChoicePropertyPanel(wxWindow* parent, Context& context, ChoicePanelOptions options);
  ~ChoicePropertyPanel() override;

  // Stops following the attributes (for good).
  void detach();
  void pane_hide() override { detach(); }

  // The descriptors shown, in order.
  const std::vector<ChoicePtr>& choices() const { return m_choices; }
  // The control built for an attribute, or nullptr ("binary": the first value check box).
  wxWindow* control(const std::string& attr) const;
  // Every window an entry made (what its enable state acts on).
  std::vector<wxWindow*> windows(const std::string& attr) const;
  // The columns' sizers, left to right (one unless `entries_per_column` is set).
  const std::vector<wxSizer*>& columns() const { return m_columns; }

  // The descriptor text without its ordering prefix.
  static std::string unsorted_label(const std::string& text) { return strip_order_prefix(text); }

private:
  struct Entry;
  struct Group {
    wxSizer* sizer;
    wxWindow* parent;
    bool row;  // a subsection row: entries stretch by weight
  };
  struct Made {
    wxWindow* control = nullptr;
    wxSizer* own = nullptr;  // the entry's own box or row, where the trailer goes
    wxWindow* own_parent = nullptr;
  };
  void build(const std::vector<ChoicePtr>& descriptors);
  void follow(const std::shared_ptr<Entry>& entry);
  void follow_condition(const std::shared_ptr<Entry>& entry);
  Made make_control(const Group& group, const std::shared_ptr<Entry>& entry);
  void commit(const std::shared_ptr<Entry>& entry, const Value& value);
  void commit_attr(Context* object, const std::string& attr, const Value& value, const std::vector<std::string>& signals);

  // Per style (choice_property_controls.cpp).
  Made make_info(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_button(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_check(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_file(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_slider(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_combo(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_radio(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_list(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_binary(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_chart(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_colour(const Group& g, const std::shared_ptr<Entry>& e);
  Made make_text(const Group& g, const std::shared_ptr<Entry>& e);
  // A labelled box (a plain row when the label is empty) added to the group.
  wxSizer* boxed(const Group& g, const std::shared_ptr<Entry>& e, wxWindow*& parent);
  // A row with the label text in front (when not empty) added to the group.
  wxSizer* labelled_row(const Group& g, const std::shared_ptr<Entry>& e);
  void place(const Group& g, wxSizer* own, const std::shared_ptr<Entry>& e);
  void add_window(const Group& g, wxWindow* window, const std::shared_ptr<Entry>& e);

  Context& m_context;
  std::vector<ChoicePtr> m_choices;
  std::vector<std::shared_ptr<Entry>> m_entries;
  std::vector<SignalConnection> m_listeners;
  std::vector<wxSizer*> m_columns;
  std::optional<int> m_entries_per_column;
  wxSizer* m_column = nullptr;  // the column being filled while building
  bool m_detached = false;
};

}  // namespace corvel::gui
