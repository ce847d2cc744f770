/*
 * Builds and runs the application's main frame: a status bar, an AUI-managed set of panes and the
 * menu bar. The constructor sizes the frame and lets each pane registration add its panes. It then
 * snapshots that layout as the default, loads the saved perspective and builds the menus, which
 * read the pane state. Showing, hiding, locking and layout changes keep three things in step: the
 * AUI pane flags, the PaneWidget notifications and, through a deferred refresh, the Panes menu
 * check marks. window_close saves the perspective, tears everything down and asks the engine to
 * quit.
 */
#include "gui/main_window.h"

#include <wx/aui/auibook.h>
#include <wx/display.h>

#include "engine/choices.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "gui/about_window.h"
#include "gui/busy_indicator.h"
#include "gui/desktop.h"
#include "gui/icons/icons.h"
#include "gui/main_menus.h"
#include "gui/main_thread.h"
#include "gui/pane_commands.h"
#include "gui/pane_widget.h"
#include "gui/preferences_main.h"
#include "gui/statusbarwidgets/custom_status_bar.h"
#include "gui/wx_corv.h"

namespace corvel::gui {

namespace {

const SignalType<std::string> statusmsg_signal{"statusmsg"};

// 90 % of the primary display, the main window's first size.
WindowSpec main_spec(Engine& engine) {
  // The arithmetic is integer, with the multiplication first: a 1920 × 1080 display gives a 1728 ×
  // 972 window.
  wxRect area = wxDisplay(0u).GetGeometry();
  return {area.width * 9 / 10, area.height * 9 / 10, engine.name() + " v" + engine.version(), wxDEFAULT_FRAME_STYLE,
          ""};
}

// Every pane the manager holds (its array has no range interface).
template <class F>
void each_pane(wxAuiManager& manager, F&& fn) {
  wxAuiPaneInfoArray& panes = manager.GetAllPanes();
  for (size_t i = 0; i < panes.GetCount(); ++i) fn(panes.Item(i));
}

}  // namespace

// A notebook passes each of its pages that is a PaneWidget, and any other window passes itself if
// it is one. Null and non-widget windows call nothing.
void for_each_pane_widget(wxWindow* window, const std::function<void(PaneWidget&)>& fn) {
  if (!window) return;
  if (auto* book = dynamic_cast<wxAuiNotebook*>(window)) {
    for (size_t i = 0; i < book->GetPageCount(); ++i)
      if (auto* page = dynamic_cast<PaneWidget*>(book->GetPage(i))) fn(*page);
    return;
  }
  if (auto* widget = dynamic_cast<PaneWidget*>(window)) fn(*widget);
}

MainWindow::MainWindow(Context& context, const std::string& instance_path)
    : CWindow(context, instance_path, main_spec(context.engine())) {
  Engine& engine = context.engine();
  Context& root = engine.root();
  restore_aspect(InitialSize::Honor);
  if (auto* app = wxCorv::get()) app->set_main_window(frame());

  // Tool tips follow the stored preference from the start.
  if (auto* app = wxCorv::get()) app->set_tool_tips(!root.setting<bool>("disable_tool_tips", false));
  engine.register_choices("preferences", {choice(&root, "icon_size")
                                               .text("small")
                                               .style(ChoiceStyle::ComboSmall)
                                               .choices(std::vector<std::string>{"large", "big", "default", "small", "tiny"})
                                               .label("Icon size:")
                                               .tip("Appearance of all icons in the GUI (requires restart)")
                                               .page("GUI")
                                               .section("Appearance")
                                               .signals({"restart"})});

  frame()->DragAcceptFiles(true);
  // Three fields: in wx widths, -2 and -1 share the free space two to one, and 100 is a fixed
  // pixel width. Field 0 carries menu help and status messages.
  m_status = new CustomStatusBar(frame(), root, 3, {-2, -1, 100});
  m_aui.SetManagedWindow(frame());
  m_aui.SetFlags(m_aui.GetFlags() | wxAUI_MGR_LIVE_RESIZE);
  m_aui.Bind(wxEVT_AUI_PANE_CLOSE, &MainWindow::on_pane_close, this);
  m_aui.Bind(wxEVT_AUI_PANE_ACTIVATED, &MainWindow::on_pane_activated, this);

  // The panes must exist before the menus are built, because rebuild_panes reads each pane's shown
  // state from the manager.
  set_up_panes();
  m_menus = std::make_unique<MainMenus>(*this);
  m_menus->build();

  frame()->SetStatusBar(m_status);
  frame()->SetStatusBarPane(0);
  m_status->SetStatusText("", 0);
  // The connection is kept so that window_close can disconnect it; until then, m_closed guards the
  // handler.
  m_status_messages = root.listen(statusmsg_signal, m_status, [this](const std::string&, const std::string& text) {
    if (m_status && !m_closed) m_status->SetStatusText(wxString::FromUTF8(text), 0);
  });

  // An icon that cannot be built only leaves the frame without one.
  try {
    EmbeddedSvgIcon blue(*icon_svg("icon_minus_circle"), std::nullopt, 0.0, std::string("blue"));
    wxIcon frame_icon;
    frame_icon.CopyFromBitmap(blue.bitmap(wxSize(32, 32)));
    frame()->SetIcon(frame_icon);
  } catch (const std::exception&) {
  }

  root.setting<bool>("print_shutdown", false);
  // Registers the ten recent-file slots, file0 to file9, that make_recent rewrites.
  for (int i = 0; i < 10; ++i) root.setting(Value::Kind::Text, "file" + std::to_string(i), Value());
  if (auto* app = wxCorv::get()) app->busy().reparent(frame());
  frame()->Bind(wxEVT_DROP_FILES, [this](wxDropFilesEvent& event) {
    std::vector<std::string> paths;
    for (int i = 0; i < event.GetNumberOfFiles(); ++i) paths.push_back(event.GetFiles()[i].utf8_string());
    drop_files(paths);
  });
  // Skip lets the default size handling run after the layout.
  frame()->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    if (frame()) frame()->Layout();
    event.Skip();
  });
  frame()->Centre();

  root("version\n");
  root(root.setting<bool>("show_tips", true) ? "window open Tips\n" : "window close Tips\n");
}

void MainWindow::window_open() { main_window_built(); }

// window_close already uninitialises the manager; this covers a window that was never closed.
MainWindow::~MainWindow() {
  if (!m_closed) m_aui.UnInit();
}

void MainWindow::set_up_panes() {
  Engine& engine = context().engine();
  Context& root = engine.root();
  m_locked = root.setting<bool>("pane_lock", false);
  for (const auto& match : engine.find("wxpane"))
    if (auto registration = std::dynamic_pointer_cast<PaneRegistration>(match.object)) (*registration)(*this, root);
  m_aui.Update();
  // The default perspective is taken before the saved one is loaded, so reset_layout returns to
  // the layout the registrations built.
  m_default_aui = m_aui.SavePerspective().utf8_string();
  root.setting(Value::Kind::Text, "aui", Value());
  root.setting(Value::Kind::Text, "aui_version", Value(engine.version()));
  Value saved = root.attr_value("aui");
  // Only a non-empty text value replaces that layout.
  if (saved.is_text() && !saved.as_text().empty()) m_aui.LoadPerspective(wxString::FromUTF8(saved.as_text()));
  configure_panes();
}

void MainWindow::on_pane_create(PaneRecord& record) { on_pane_show(record); }

// A pane unknown to the manager is added with the record's dock proportion, and notifying its
// widget is left to the caller. A pane that is already shown is left alone.
void MainWindow::on_pane_show(PaneRecord& record) {
  wxAuiPaneInfo& pane = m_aui.GetPane(record.info.name);
  if (!pane.IsOk()) {
    wxAuiPaneInfo info = record.info;
    info.dock_proportion = record.dock_proportion;
    m_aui.AddPane(record.control, info);
    return;
  }
  if (pane.IsShown()) return;
  pane.Show().CaptionVisible(!m_locked);
  for_each_pane_widget(pane.window, [](PaneWidget& w) { w.pane_show(); });
  refresh_ticks_later();
  m_aui.Update();
}

// After a perspective change, tells every widget whether its pane is shown, then reapplies the
// lock and refreshes the menu checks.
void MainWindow::configure_panes() {
  each_pane(m_aui, [](wxAuiPaneInfo& pane) {
    bool shown = pane.IsShown();
    for_each_pane_widget(pane.window, [shown](PaneWidget& w) { shown ? w.pane_show() : w.pane_noshow(); });
  });
  apply_lock();
  refresh_ticks_later();
}

// Only shown panes change their caption. A hidden pane gets its caption from the lock state when
// it is shown again.
void MainWindow::apply_lock() {
  each_pane(m_aui, [this](wxAuiPaneInfo& pane) {
    if (!pane.IsShown()) return;
    pane.CaptionVisible(!m_locked);
    for_each_pane_widget(pane.window, [this](PaneWidget& w) { w.pane_lock(m_locked); });
  });
  m_aui.Update();
}

void MainWindow::set_locked(bool locked) {
  m_locked = locked;
  context().engine().root().set_attr("pane_lock", Value(locked));
  apply_lock();
}

// Runs before a perspective is loaded, so widgets shown under the old layout get pane_hide before
// configure_panes sends show or noshow.
void MainWindow::hide_notifications() {
  each_pane(m_aui, [](wxAuiPaneInfo& pane) {
    if (pane.IsShown()) for_each_pane_widget(pane.window, [](PaneWidget& w) { w.pane_hide(); });
  });
}

// Queued behind pending events. The weak handle and m_closed stop it once the window is destroyed
// or closed. It feeds the current shown state to the check callbacks that the Panes menu installs.
void MainWindow::refresh_ticks_later() {
  std::weak_ptr<int> alive = m_alive;
  post_to_main_thread([this, alive] {
    if (alive.expired() || m_closed) return;
    each_pane(m_aui, [](wxAuiPaneInfo& pane) {
      bool shown = pane.IsShown();
      for_each_pane_widget(pane.window, [shown](PaneWidget& w) {
        if (w.check) w.check(shown);
      });
    });
  });
}

// Returns false and changes nothing when the named layout is missing or empty.
bool MainWindow::load_layout(const std::string& name) {
  Value saved = context().engine().root().attr_value("aui_" + name);
  if (!saved.is_text() || saved.as_text().empty()) return false;
  hide_notifications();
  m_aui.LoadPerspective(wxString::FromUTF8(saved.as_text()));
  configure_panes();
  return true;
}

void MainWindow::save_layout(const std::string& name) {
  Context& root = context().engine().root();
  std::string layout = m_aui.SavePerspective().utf8_string();
  // The setting is registered before it is set.
  root.setting(Value::Kind::Text, "aui_" + name, Value());
  root.set_attr("aui_" + name, Value(layout));
}

void MainWindow::reset_layout() {
  hide_notifications();
  m_aui.LoadPerspective(wxString::FromUTF8(m_default_aui));
  context().engine().root().set_attr("aui_version", Value(context().engine().version()));
  configure_panes();
}

// Unlike on_pane_show, an unknown name does nothing here.
void MainWindow::show_pane(const std::string& name) {
  wxAuiPaneInfo& pane = m_aui.GetPane(wxString::FromUTF8(name));
  if (!pane.IsOk() || pane.IsShown()) return;
  pane.Show().CaptionVisible(!m_locked);
  for_each_pane_widget(pane.window, [](PaneWidget& w) { w.pane_show(); });
  refresh_ticks_later();
  m_aui.Update();
}

void MainWindow::hide_pane(const std::string& name) {
  wxAuiPaneInfo& pane = m_aui.GetPane(wxString::FromUTF8(name));
  if (!pane.IsOk() || !pane.IsShown()) return;
  pane.Hide();
  for_each_pane_widget(pane.window, [](PaneWidget& w) { w.pane_hide(); });
  refresh_ticks_later();
  m_aui.Update();
}

void MainWindow::float_pane(const std::string& name, PaneFloat mode) {
  wxAuiPaneInfo& pane = m_aui.GetPane(wxString::FromUTF8(name));
  if (!pane.IsOk() || !pane.IsShown()) return;
  // Docking back is allowed only in Dockable mode.
  pane.Float().Dockable(mode == PaneFloat::Dockable).CaptionVisible(!m_locked);
  m_aui.Update();
}

void MainWindow::dock_pane(const std::string& name) {
  wxAuiPaneInfo& pane = m_aui.GetPane(wxString::FromUTF8(name));
  if (!pane.IsOk() || !pane.IsShown()) return;
  pane.Dockable(true).Dock().CaptionVisible(!m_locked);
  m_aui.Update();
}

// Hiding remembers the names of the panes it hid, and showing restores only those. With A shown
// and B hidden, hiding records A, and showing again brings back A but not B. Pane widgets are not
// notified either way.
bool MainWindow::toggle_ui() {
  m_ui_visible = !m_ui_visible;
  if (!m_ui_visible) {
    m_hidden_panes.clear();
    each_pane(m_aui, [this](wxAuiPaneInfo& pane) {
      if (!pane.IsShown()) return;
      m_hidden_panes.push_back(pane.name.utf8_string());
      pane.Hide();
    });
  } else {
    for (const auto& name : m_hidden_panes)
      if (wxAuiPaneInfo& pane = m_aui.GetPane(wxString::FromUTF8(name)); pane.IsOk()) pane.Show();
  }
  m_aui.Update();
  return m_ui_visible;
}

bool MainWindow::create_pane(const std::string& name) {
  Engine& engine = context().engine();
  Context& root = engine.root();
  // about and preferences are built once; a later request only shows the existing pane.
  if (m_aui.GetPane(wxString::FromUTF8(name)).IsOk() && (name == "about" || name == "preferences")) {
    show_pane(name);
    return true;
  }
  wxWindow* panel = nullptr;
  std::string caption;
  wxSize size;
  if (name == "about") {
    panel = new AboutPanel(frame(), root);
    caption = "About";
    size = wxSize(646, 519);
  } else if (name == "preferences") {
    root.setting<bool>("developer_mode", false);
    panel = new PreferencesMain(frame(), root);
    caption = "Preferences";
    size = wxSize(565, 327);
  } else {
    // Any other name is not created here.
    return false;
  }
  auto record = std::make_shared<PaneRecord>();
  record->info.Name(wxString::FromUTF8(name))
      .Caption(wxString::FromUTF8(engine.translate(caption)))
      .Dockable(false)
      .Float()
      .FloatingSize(size)
      .CaptionVisible(true);
  record->control = panel;
  // on_pane_create adds the new pane without notifying its widget, so pane_show is called next.
  on_pane_create(*record);
  if (auto* widget = dynamic_cast<PaneWidget*>(panel)) widget->pane_show();
  // The record is registered under the same pane/ path that the Panes menu searches.
  root.register_object("pane/" + name, record);
  m_aui.Update();
  return true;
}

void MainWindow::drop_files(const std::vector<std::string>& paths) {
  std::vector<std::string> rejected;
  for (const auto& path : paths) {
    std::string shown;
    // Doubles each & so that it shows literally in the busy message instead of marking a mnemonic.
    for (char c : path) shown += c == '&' ? std::string("&&") : std::string(1, c);
    if (auto* app = wxCorv::get()) {
      app->busy().start({{"msg", Value("Loading file " + shown)}});
      app->busy().end();
    }
    make_recent(path);
    rejected.push_back(path);  // no part of the program loads files yet
  }
  if (rejected.empty()) return;
  std::string list;
  // Joins the paths, one per line, for the error box.
  for (const auto& path : rejected) list += (list.empty() ? "" : "\n") + path;
  desktop().message_box("Some files could not be loaded:\n" + list, "Error encountered", wxOK | wxICON_ERROR, frame());
}

// The new path goes first, then the stored entries in order, skipping empty ones and copies of the
// new path, capped at ten. With file0=a, file1=b and b dropped, file0 becomes b and file1 becomes
// a.
void MainWindow::make_recent(const std::string& path) {
  Context& root = context().engine().root();
  std::vector<std::string> recent{path};
  for (int i = 0; i < 10; ++i) {
    Value v = root.attr_value("file" + std::to_string(i));
    if (v.is_text() && !v.as_text().empty() && v.as_text() != path) recent.push_back(v.as_text());
  }
  for (size_t i = 0; i < recent.size() && i < 10; ++i) root.set_attr("file" + std::to_string(i), Value(recent[i]));
}

void MainWindow::on_pane_close(wxAuiManagerEvent& event) {
  if (wxAuiPaneInfo* pane = event.GetPane(); pane && pane->IsShown())
    for_each_pane_widget(pane->window, [](PaneWidget& w) { w.pane_hide(); });
  // The refresh is deferred so that it reads the pane state after the skipped close event has been
  // handled.
  refresh_ticks_later();
  event.Skip();
}

void MainWindow::on_pane_activated(wxAuiManagerEvent& event) {
  if (wxAuiPaneInfo* pane = event.GetPane()) for_each_pane_widget(pane->window, [](PaneWidget& w) { w.pane_active(); });
  event.Skip();
}

// The order matters. The perspective is saved under aui, which set_up_panes loads at the next
// start, before the manager is uninitialised. The menus stop following the registry before
// teardown. m_closed makes late status messages and deferred refreshes do nothing.
void MainWindow::window_close() {
  if (m_closed) return;
  Engine& engine = context().engine();
  Context& root = engine.root();
  root.set_attr("aui", Value(m_aui.SavePerspective().utf8_string()));
  hide_notifications();
  if (m_menus) m_menus->stop();
  m_aui.UnInit();
  if (m_status) m_status->close();
  m_closed = true;
  main_window_closed();
  m_status_messages.disconnect();
  if (auto* app = wxCorv::get()) {
    app->set_main_window(nullptr);
    app->busy().reparent(nullptr);
  }
  // The first run of an endless silent timer ends the program (not at shutdown: it is under way).
  if (!engine.is_shutdown()) root(".timer 0 1 quit\n");
}

// window_menu false keeps the main window out of the Tools menu, and sub_register adds the pane
// commands to the target context.
WindowClass main_window_class() {
  WindowClass cls;
  cls.name = "Corv";
  cls.window_menu = false;
  cls.sub_register = [](Context& target) { register_pane_commands(target); };
  cls.make = [](Context& ctx, const std::string& path, const std::vector<Value>&) -> ModulePtr {
    return std::make_shared<MainWindow>(ctx, path);
  };
  return cls;
}

}  // namespace corvel::gui
