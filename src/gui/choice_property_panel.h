#pragma once
// ChoicePropertyPanel: a form built from choice descriptors. It resolves choice sheets, sorts the
// descriptors by page, section, subsection and priority, filters them (page constraint, hidden
// entries unless `developer_mode`), groups them into boxes per page and section, and builds one
// control per descriptor: check box (boolean), button, text field (text and numbers, with the
// number validators), drop-down lists ("combo", "combosmall", "option") and info lines. Every
// accepted edit is stored in the described attribute and announced by the signal named like the
// attribute (payload: new value, owning context) followed by the descriptor's extra signals; each
// control follows later changes of its attribute until the panel is detached. The panel writes
// nothing to the settings file itself: a context's attribute is saved with that context.
// GUI thread only.
#include <wx/scrolwin.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/choices.h"
#include "engine/signals.h"
#include "gui/pane_widget.h"

namespace corvel {
class Context;
}

namespace corvel::gui {

// The change signal of one attribute: (new value, the context that owns the attribute).
SignalType<Value, const Context*> choice_signal(const std::string& attr);

// Which pages a panel shows: names, compared without regard to case; "-Name" leaves a page out.
// Empty: every page.
struct PageConstraint {
  std::vector<std::string> pages;
  bool keeps(const std::string& page) const;
};

// Sorts by page, section, subsection, priority (as texts; a missing priority sorts last), keeping
// the earlier order among equals.
std::vector<ChoicePtr> sorted_choices(std::vector<ChoicePtr> choices);

class ChoicePropertyPanel final : public wxScrolledWindow, public PaneWidget {
public:
  // `sheets` are looked up as "choices/<sheet>"; `extra` descriptors are appended.
  ChoicePropertyPanel(wxWindow* parent, Context& context, const std::vector<std::string>& sheets,
                      PageConstraint constraint = {}, std::vector<ChoicePtr> extra = {});
  ~ChoicePropertyPanel() override;

  // Stops following the attributes (for good).
  void detach();
  void pane_hide() override { detach(); }

  // The descriptors shown, in order.
  const std::vector<ChoicePtr>& choices() const { return m_choices; }
  // The control built for an attribute, or nullptr.
  wxWindow* control(const std::string& attr) const;

private:
  struct Entry;
  void build(const std::vector<ChoicePtr>& descriptors);
  wxWindow* make_control(wxWindow* parent, wxSizer* sizer, const std::shared_ptr<Entry>& entry);
  void commit(const std::shared_ptr<Entry>& entry, const Value& value);

  Context& m_context;
  std::vector<ChoicePtr> m_choices;
  std::vector<std::shared_ptr<Entry>> m_entries;
  std::vector<SignalConnection> m_listeners;
  bool m_detached = false;
};

}  // namespace corvel::gui
