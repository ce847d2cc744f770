#pragma once
// How panels become panes of the main window: a "wxpane/<name>" entry holds a registration
// function the main window calls once when it is built, with itself and the root context; the
// function creates its panel, describes it in a pane record and hands that to the main window,
// then files the record under "pane/<name>".
#include <wx/aui/framemanager.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/registry.h"

namespace corvel {
class Context;
}

namespace corvel::gui {

// A pane's description: the docking manager's pane info and the fields the menus read.
struct PaneRecord final : public RegistryObject {
  wxAuiPaneInfo info;
  int dock_proportion = 0;
  wxWindow* control = nullptr;
  std::optional<std::string> submenu;
  bool hide_menu = false;
  std::string text() const override { return info.name.utf8_string(); }
  std::string type_name() const override { return "pane"; }
};

// The main window's side of pane registration.
class PaneHost {
public:
  virtual ~PaneHost() = default;
  virtual wxWindow* host_window() = 0;
  virtual void on_pane_create(PaneRecord& record) = 0;
  virtual bool panes_locked() const = 0;
};

class PaneRegistration final : public RegistryObject {
public:
  using Function = std::function<void(PaneHost& host, Context& root)>;
  PaneRegistration(std::string name, Function fn) : m_name(std::move(name)), m_fn(std::move(fn)) {}
  void operator()(PaneHost& host, Context& root) const { m_fn(host, root); }
  std::string text() const override { return m_name; }
  std::string type_name() const override { return "pane registration"; }

private:
  std::string m_name;
  Function m_fn;
};

}  // namespace corvel::gui
