/*
 * Builds the main window's menu bar and keeps Panes and Tools in step with the engine registry.
 * build creates the menus, binds items to console lines or window actions, and registers lookups
 * whose listeners post a rebuild to the GUI thread. m_alive and m_following stop those deferred
 * rebuilds once the menus are destroyed or stopped. Each rebuild assembles a fresh menu and swaps
 * it in by title.
 */
#include "gui/main_menus.h"

#include <wx/frame.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "engine/choices.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "gui/main_thread.h"
#include "gui/main_window.h"
#include "gui/pane_registration.h"
#include "gui/pane_widget.h"
#include "gui/statusbarwidgets/custom_status_bar.h"
#include "gui/window_registry.h"

namespace corvel::gui {

namespace {

// The Edit menu's records.
std::vector<MenuRecord> edit_records() {
  // Traced through build_edit: the first and third records are top-level separators around the CAN
  // item. The fourth changes segment to Settings at level 2, which opens a Settings submenu whose
  // first entry is a separator, and the last two records go inside that submenu.
  return {
      {"", "", "", 1, "", "", wxID_ANY},
      {"CAN Interface", "Configure CAN device", "window open CanConfiguration\n", 1, "", "", wxID_ANY},
      {"", "", "", 1, "", "", wxID_ANY},
      {"", "", "", 2, "Settings", "", wxID_ANY},
      {"Preferences\tCtrl-,", "Edit general preferences", "window open Preferences\n", 2, "Settings", "",
       wxID_PREFERENCES},
      {"J1939", "Configure J1939", "window open J1939Configuration\n", 2, "Settings", "", wxID_ANY},
  };
}

}  // namespace

// A pane or window without a submenu gets empty_key, which callers choose to compare after the
// '_'-prefixed submenu names, so top-level items end up below the submenus.
std::string submenu_sort_key(const std::string& submenu, const std::string& empty_key) {
  return submenu.empty() ? empty_key : submenu;
}

// Upper-cases the first letter and every letter that follows a non-letter, and lower-cases the
// rest: "j1939cfg" becomes "J1939Cfg" and "can_config" becomes "Can_Config".
std::string title_case(const std::string& name) {
  std::string out = name;
  bool start = true;
  for (char& c : out) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      c = static_cast<char>(start ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
      start = false;
    } else {
      start = true;
    }
  }
  return out;
}

MainMenus::MainMenus(MainWindow& window) : m_window(window) {}

// Registry listeners left behind (the window never closed) find the menus gone and do nothing.
MainMenus::~MainMenus() = default;

// The empty Panes and Tools menus appended below are placeholders. rebuild_panes and rebuild_tools
// find them by title and replace them, which keeps them at positions 2 and 3.
void MainMenus::build() {
  Engine& engine = m_window.context().engine();
  wxFrame* frame = m_window.frame();
  m_bar = new wxMenuBar;

  auto* file = new wxMenu;
  file->Append(wxID_EXIT, "E&xit", "Close");
  file->Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_window.frame()->Close(); }, wxID_EXIT);
  m_bar->Append(file, "File");

  auto* edit = new wxMenu;
  build_edit(edit, edit_records());
  m_bar->Append(edit, "Edit");
  m_bar->Append(new wxMenu, "Panes");
  m_bar->Append(new wxMenu, "Tools");

  auto* help = new wxMenu;
  help->AppendSeparator();
  if (engine.has_feature({"updater"})) {
    int id = wxWindow::NewControlId();
    help->Append(id, "Check for updates", "Check for a new version");
    help->Bind(wxEVT_MENU, [this](wxCommandEvent&) { send("check_for_updates --verbosity 3\n"); }, id);
  }
  help->Append(wxID_ABOUT, "&About Corv", "Toggle the about window");
  help->Bind(wxEVT_MENU, [this](wxCommandEvent&) { send("window toggle About\n"); }, wxID_ABOUT);
  m_bar->Append(help, "Help");

  rebuild_panes();
  rebuild_tools();
  frame->SetMenuBar(m_bar);
  frame->Bind(wxEVT_MENU_OPEN, &MainMenus::on_menu_open, this);
  frame->Bind(wxEVT_MENU_CLOSE, &MainMenus::on_menu_close, this);
  frame->Bind(wxEVT_MENU_HIGHLIGHT, &MainMenus::on_highlight, this);

  // Registry changes arrive in the main-jobs pass; the rebuild runs after it.
  auto later = [this](void (MainMenus::*rebuild)()) {
    std::weak_ptr<int> alive = m_alive;
    return [this, alive, rebuild](const Matches&, const Matches*) {
      post_to_main_thread([this, alive, rebuild] {
        if (!alive.expired() && m_following) (this->*rebuild)();
      });
    };
  };
  // Both lookups are keyed by this, so stop removes them together.
  engine.add_lookup("pane", later(&MainMenus::rebuild_panes), this);
  engine.add_lookup("window", later(&MainMenus::rebuild_tools), this);
  m_following = true;
}

// A second call does nothing; after the first, queued rebuilds see m_following false and skip.
void MainMenus::stop() {
  if (!m_following) return;
  m_following = false;
  Engine& engine = m_window.context().engine();
  engine.remove_lookups(this);
}

void MainMenus::send(const std::string& line) { m_window.context().engine().root()(line); }

// An existing menu with this title is swapped in place, and the old one returned by Replace is
// deleted. Otherwise the menu is inserted at position, clamped to the menu count: position 3 on a
// two-menu bar inserts at 2, the end.
void MainMenus::replace_menu(wxMenu* menu, const wxString& title, int position) {
  int at = m_bar->FindMenu(title);
  if (at != wxNOT_FOUND) {
    delete m_bar->Replace(static_cast<size_t>(at), menu, title);
    return;
  }
  m_bar->Insert(static_cast<size_t>(std::min<int>(position, static_cast<int>(m_bar->GetMenuCount()))), menu, title);
}

void MainMenus::rebuild_panes() {
  Engine& engine = m_window.context().engine();
  auto* menu = new wxMenu;
  std::vector<std::shared_ptr<PaneRecord>> panes;
  for (const auto& match : engine.find("pane/"))
    if (auto record = std::dynamic_pointer_cast<PaneRecord>(match.object); record && !record->hide_menu)
      panes.push_back(record);
  // A stable sort groups records by submenu and keeps the order from find within each group.
  std::stable_sort(panes.begin(), panes.end(), [](const auto& a, const auto& b) {
    return submenu_sort_key(a->submenu.value_or(""), "_ZZZZZZZZZZZZZZ_") <
           submenu_sort_key(b->submenu.value_or(""), "_ZZZZZZZZZZZZZZ_");
  });
  std::map<std::string, wxMenu*> submenus;
  wxAuiManager& manager = m_window.manager();
  for (const auto& record : panes) {
    std::string name = record->info.name.utf8_string();
    wxMenu* parent = menu;
    if (record->submenu && !record->submenu->empty()) {
      std::string title = strip_order_prefix(*record->submenu);
      // Submenus are keyed by the name without its ordering prefix, so each title is created once,
      // on first use, and later records with that title join it.
      auto& sub = submenus[title];
      if (!sub) {
        sub = new wxMenu;
        menu->AppendSubMenu(sub, wxString::FromUTF8(title));
      }
      parent = sub;
    }
    std::string caption = record->info.caption.utf8_string();
    int id = wxWindow::NewControlId();
    wxMenuItem* item = parent->AppendCheckItem(id, wxString::FromUTF8(caption.empty() ? title_case(name) : caption));
    wxAuiPaneInfo& pane = manager.GetPane(record->info.name);
    item->Check(pane.IsOk() && pane.IsShown());
    wxMenuBar* bar = m_bar;
    // Each pane widget gets a callback that looks the item up by id through the bar on every call.
    // Once a later rebuild replaces this menu, the id is gone and the callback changes nothing.
    for_each_pane_widget(record->control, [bar, id](PaneWidget& w) {
      w.check = [bar, id](bool shown) {
        if (wxMenuItem* it = bar->FindItem(id)) it->Check(shown);
      };
    });
    // A shown pane is hidden. Otherwise its record is looked up again by name and shown through
    // the window, followed by a manager update.
    parent->Bind(wxEVT_MENU, [this, name](wxCommandEvent&) {
      wxAuiPaneInfo& p = m_window.manager().GetPane(wxString::FromUTF8(name));
      if (p.IsOk() && p.IsShown()) {
        m_window.hide_pane(name);
      } else if (auto rec = m_window.context().engine().lookup_as<PaneRecord>("pane/" + name)) {
        m_window.on_pane_show(*rec);
        m_window.manager().Update();
      }
    }, id);
  }
  menu->AppendSeparator();
  int lock_id = wxWindow::NewControlId();
  menu->AppendCheckItem(lock_id, "Lock panes")->Check(m_window.panes_locked());
  menu->Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_window.set_locked(!m_window.panes_locked()); }, lock_id);
  menu->AppendSeparator();
  int reset_id = wxWindow::NewControlId();
  menu->Append(reset_id, "Reset panes");
  menu->Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_window.reset_layout(); }, reset_id);
  replace_menu(menu, "Panes", 2);
}

void MainMenus::rebuild_tools() {
  Engine& engine = m_window.context().engine();
  struct Entry {
    std::string suffix, submenu, label, help;
  };
  std::vector<Entry> entries;
  for (const auto& match : engine.find("window/")) {
    if (!std::dynamic_pointer_cast<ModuleFactory>(match.object)) continue;  // an alias
    // substr(7) drops the "window/" prefix, so "window/CanConfiguration" gives "CanConfiguration".
    std::string suffix = match.path.substr(7);
    auto info = engine.lookup_as<WindowClassInfo>("winclass/" + suffix);
    WindowClass cls = info ? info->window_class() : WindowClass{};
    // A window with class info is listed only when its class asks for the window menu. One without
    // info is listed with a default class and its path suffix as its name.
    if (info && !cls.window_menu) continue;
    std::string name = cls.name.empty() ? suffix : cls.name;
    // About is left out because the Help menu has its own toggle for it.
    if (name == "About") continue;
    std::string caption = cls.caption && !cls.caption->empty() ? *cls.caption : title_case(name);
    // The label defaults to the translated caption, and the caption defaults to the title-cased
    // name.
    entries.push_back({suffix, cls.submenu.value_or(""), cls.menu_label.value_or(engine.translate(caption)),
                       cls.menu_tip.value_or("")});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return submenu_sort_key(a.submenu, "_ZZZZZZZZZZZZZ_") < submenu_sort_key(b.submenu, "_ZZZZZZZZZZZZZ_");
  });
  auto* menu = new wxMenu;
  std::map<std::string, wxMenu*> submenus;
  for (const auto& e : entries) {
    wxMenu* parent = menu;
    std::string title = strip_order_prefix(e.submenu);
    if (!title.empty()) {
      auto& sub = submenus[title];
      if (!sub) {
        sub = new wxMenu;
        menu->AppendSubMenu(sub, wxString::FromUTF8(engine.translate(title)));
      }
      parent = sub;
    }
    int id = wxWindow::NewControlId();
    parent->Append(id, wxString::FromUTF8(e.label), wxString::FromUTF8(e.help));
    parent->Bind(wxEVT_MENU, [this, suffix = e.suffix](wxCommandEvent&) { send("window toggle " + suffix + "\n"); }, id);
  }
  menu->AppendSeparator();
  int reset_id = wxWindow::NewControlId();
  menu->Append(reset_id, "Reset windows");
  menu->Bind(wxEVT_MENU, [this](wxCommandEvent&) { send("window reset *\n"); }, reset_id);
  replace_menu(menu, "Tools", 3);
}

void MainMenus::build_edit(wxMenu* edit, const std::vector<MenuRecord>& records) {
  Engine& engine = m_window.context().engine();
  wxMenu* current = edit;
  std::string segment, subsegment;
  int level = 1;
  for (const auto& r : records) {
    int record_level = std::max(1, r.level);
    if (r.segment != segment) {
      segment = r.segment;
      subsegment.clear();
      // A new segment at another level, while inside a submenu, first returns to the top of the
      // Edit menu.
      if (record_level != level && level > 1) {
        current = edit;
        level = 1;
      }
      // A deeper segment opens a submenu titled by the translated segment name; otherwise a
      // separator divides the two segments.
      if (record_level > level) {
        auto* sub = new wxMenu;
        current->AppendSubMenu(sub, wxString::FromUTF8(engine.translate(segment)));
        current = sub;
      } else {
        current->AppendSeparator();
      }
    }
    if (r.subsegment != subsegment) {
      subsegment = r.subsegment;
      // A subsegment change at a new level opens a titled submenu. When the subsegment is empty,
      // it adds a separator instead and keeps the current level.
      if (level != record_level) {
        if (subsegment.empty()) {
          current->AppendSeparator();
          record_level = level;
        } else {
          auto* sub = new wxMenu;
          current->AppendSubMenu(sub, wxString::FromUTF8(engine.translate(subsegment)));
          current = sub;
        }
      } else if (subsegment.empty()) {
        current->AppendSeparator();
      }
    }
    level = record_level;
    if (r.label.empty()) {
      current->AppendSeparator();
      continue;
    }
    int id = r.id == wxID_ANY ? wxWindow::NewControlId() : r.id;
    wxMenuItem* item = current->Append(id, wxString::FromUTF8(r.label), wxString::FromUTF8(r.help));
    if (r.action.empty()) {
      // An item with no action stays visible but disabled and gets no handler.
      item->Enable(false);
      continue;
    }
    current->Bind(wxEVT_MENU, [this, line = r.action](wxCommandEvent&) { send(line); }, id);
  }
}

// Counts open menus, so nested opens and closes leave the status text in place until the last one
// closes. Meanwhile, a titled menu shows its title followed by an ellipsis.
void MainMenus::on_menu_open(wxMenuEvent& event) {
  ++m_open_menus;
  if (wxMenu* menu = event.GetMenu(); menu && !menu->GetTitle().empty())
    m_window.main_statusbar()->SetStatusText(menu->GetTitle() + "...", 0);
  event.Skip();
}

void MainMenus::on_menu_close(wxMenuEvent& event) {
  if (m_open_menus > 0 && --m_open_menus == 0) m_window.main_statusbar()->SetStatusText("", 0);
  event.Skip();
}

void MainMenus::on_highlight(wxMenuEvent& event) {
  // Not passed on: the frame's own handler would show the bare help text, or nothing.
  CustomStatusBar* status = m_window.main_statusbar();
  if (!status || !m_bar) return;
  wxMenuItem* item = m_bar->FindItem(event.GetMenuId());
  // Separators, and ids that the bar does not hold, show just an ellipsis.
  if (!item || item->IsSeparator()) {
    status->SetStatusText("...", 0);
    return;
  }
  wxString help = item->GetHelp();
  // GetItemLabelText gives the label without mnemonics or accelerators, so "&About Corv" shows as
  // "About Corv".
  status->SetStatusText(help.empty() ? item->GetItemLabelText() + " (No help text)" : help, 0);
}

}  // namespace corvel::gui
