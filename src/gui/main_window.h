#pragma once
// The main window `Corv` (window/Corv), the program's frame. Plug-ins place their panels in it as
// dockable panes through "wxpane/<name>" registration functions, each called once when the window
// is built; each pane's record is filed under "pane/<name>". The layout is the docking manager's
// perspective text: the built-in one is captured once every pane is registered, the one in use is
// saved in `aui` when the window closes, named ones under `aui_<name>` (`pane save`). Closing the
// main window ends the program. GUI thread only.
#include <wx/aui/framemanager.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/signals.h"
#include "gui/cwindow.h"
#include "gui/pane_registration.h"
#include "gui/window_registry.h"

namespace corvel::gui {

class CustomStatusBar;
class MainMenus;

enum class PaneFloat { Dockable, Always };

class MainWindow final : public CWindow, public PaneHost {
public:
  MainWindow(Context& context, const std::string& instance_path);
  ~MainWindow() override;

  std::string kind() const override { return "Corv"; }

  // PaneHost: the frame panels are made in, taking a new pane, the lock state.
  wxWindow* host_window() override { return frame(); }
  void on_pane_create(PaneRecord& record) override;
  bool panes_locked() const override { return m_locked; }

  // Shows a registered pane, adding it to the layout when the manager does not hold it yet.
  void on_pane_show(PaneRecord& record);

  CustomStatusBar* main_statusbar() const { return m_status; }
  MainMenus& menus() { return *m_menus; }
  wxAuiManager& manager() { return m_aui; }
  const std::string& default_layout() const { return m_default_aui; }

  // The `pane` commands' work. A pane the manager does not hold is left alone.
  bool load_layout(const std::string& name);  // false: no layout saved under that name
  void save_layout(const std::string& name);
  void reset_layout();
  void show_pane(const std::string& name);
  void hide_pane(const std::string& name);
  void float_pane(const std::string& name, PaneFloat mode);
  void dock_pane(const std::string& name);
  bool toggle_ui();  // true when the panes came back
  void set_locked(bool locked);
  // `pane create`: a floating "about" or "preferences" pane (shown again when it exists); false
  // for any other name.
  bool create_pane(const std::string& name);

  // Dropped files, in order: each is loaded under the busy indicator and becomes the most recent
  // file; those that could not be loaded (nothing loads files yet) are listed in an error box.
  void drop_files(const std::vector<std::string>& paths);
  // Puts `path` first in the recent files file0 … file9, without repeats or empty entries.
  void make_recent(const std::string& path);

  void window_open() override;
  void window_close() override;
  bool window_preserve() override { return false; }  // the GUI opens it first anyway

private:
  void set_up_panes();
  void configure_panes();
  void apply_lock();
  void hide_notifications();
  void refresh_ticks_later();
  void on_pane_close(wxAuiManagerEvent& event);
  void on_pane_activated(wxAuiManagerEvent& event);

  wxAuiManager m_aui;
  CustomStatusBar* m_status = nullptr;
  std::unique_ptr<MainMenus> m_menus;
  std::string m_default_aui;
  bool m_locked = false;
  bool m_ui_visible = true;
  bool m_closed = false;
  std::vector<std::string> m_hidden_panes;
  SignalConnection m_status_messages;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // deferred calls check it is still there
};

WindowClass main_window_class();

}  // namespace corvel::gui
