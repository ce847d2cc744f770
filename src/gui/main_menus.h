#pragma once
// The main window's menu bar: File, Edit (built from menu records), Panes (every registered pane,
// grouped in submenus by their ordering-prefixed submenu names), Tools (every tool window class
// that asks to be listed) and Help. Panes and Tools are rebuilt in place whenever registry entries
// beginning with "pane" or "window" change. Menu help goes to the first status-bar field; an item
// without help shows its label and "(No help text)". GUI thread only.
#include <wx/menu.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvel::gui {

class MainWindow;

// One entry of a record-built menu: an empty label is a separator; `segment` changes open a
// submenu (a deeper level) or add a separator; the action is a console line (none: disabled).
struct MenuRecord {
  std::string label;
  std::string help;
  std::string action;
  int level = 1;
  std::string segment;
  std::string subsegment;
  int id = wxID_ANY;
};

// Sort key of a submenu name: names without one go last (after every "_NN_" prefix).
std::string submenu_sort_key(const std::string& submenu, const std::string& empty_key);
// "console" -> "Console".
std::string title_case(const std::string& name);

class MainMenus {
public:
  explicit MainMenus(MainWindow& window);
  ~MainMenus();

  // Builds the bar (File, Edit, Panes, Tools, Help), installs it and starts following the registry.
  void build();
  // Stops following the registry (the window is closing).
  void stop();

  void rebuild_panes();
  void rebuild_tools();
  wxMenuBar* bar() const { return m_bar; }

private:
  void build_edit(wxMenu* edit, const std::vector<MenuRecord>& records);
  void replace_menu(wxMenu* menu, const wxString& title, int position);
  void send(const std::string& line);
  void on_menu_open(wxMenuEvent& event);
  void on_menu_close(wxMenuEvent& event);
  void on_highlight(wxMenuEvent& event);

  MainWindow& m_window;
  wxMenuBar* m_bar = nullptr;
  int m_open_menus = 0;
  bool m_following = false;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // deferred rebuilds check it
};

}  // namespace corvel::gui
