// The main window and its `pane` commands, driven through the real application under Xvfb.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include "gui/gui_harness.h"
#include "gui/main_menus.h"
#include "gui/main_window.h"
#include "gui/preferences_main.h"
#include "gui/choice_property_panel.h"
#include "gui/wx_corv.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::testing;

namespace {

// Looks up whatever is open under "window/Corv" and downcasts it, so the result is null while the
// window is not open or is not a MainWindow. Only pane_state and wait_shown test for null; the
// other callers assume the window already exists.
gui::MainWindow* main_window(GuiSession& s) {
  return dynamic_cast<gui::MainWindow*>(s.root().get_open("window/Corv").get());
}

// Flags of one AUI pane. Every field starts false, so a pane that cannot be found reads as
// known=false with all other flags false, not as a hidden pane.
struct PaneState {
  bool known = false;
  bool shown = false;
  bool caption = false;
  bool floating = false;
  bool dockable = false;
};

PaneState pane_state(GuiSession& s, const std::string& name) {
  // st is captured by reference and filled inside the on_gui lambda, so it holds the pane's flags
  // only after that lambda has run; otherwise the default all-false state is returned.
  PaneState st;
  s.on_gui([&] {
    auto* w = main_window(s);
    if (!w) return;
    // wxAuiManager::GetPane hands back a pane info whose IsOk() is false when no pane has this
    // name, which the next line turns into known=false.
    wxAuiPaneInfo& p = w->manager().GetPane(name);
    if (!p.IsOk()) return;
    st = {true, p.IsShown(), p.HasCaption(), p.IsFloating(), p.IsDockable()};
  });
  return st;
}

bool wait_shown(GuiSession& s, const std::string& name, bool shown) {
  // Polls until the pane exists and its shown flag equals `shown`. A name with no pane never
  // satisfies this, so waiting for a missing pane to be hidden fails instead of passing.
  return s.wait_for([&] {
    auto* w = main_window(s);
    return w && w->manager().GetPane(name).IsOk() && w->manager().GetPane(name).IsShown() == shown;
  });
}

}  // namespace

TEST(MainWindow, OpensFirstWithItsPanesAndTheirCommandsAnswer) {
  TempDir home;
  bool ran = run_gui({home.path()}, [](GuiSession& s) {
    // An ASSERT inside the session lambda only leaves the lambda; run_gui still returns and its
    // result is checked at the end.
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // At startup the application asks for a Tips window, and the test expects the error line that
    // says none exists.
    EXPECT_TRUE(s.wait_line("No such window Tips")) << "the tips request finds no Tips window";
    std::string title;
    s.on_gui([&] { title = main_window(s)->frame()->GetTitle().utf8_string(); });
    // The title is the engine name, " v" and the version; for example name "Corvel" and version
    // "1.2" give "Corvel v1.2".
    EXPECT_EQ(title, s.engine().name() + " v" + s.engine().version());
    EXPECT_TRUE(pane_state(s, "console").shown);
    EXPECT_TRUE(pane_state(s, "notes").shown);
    EXPECT_TRUE(pane_state(s, "console").caption);

    // Pane commands are typed as console lines and handled later, so each change is awaited rather
    // than read at once.
    s.line("pane hide console");
    EXPECT_TRUE(wait_shown(s, "console", false));
    s.line("pane show console");
    EXPECT_TRUE(wait_shown(s, "console", true));

    // Each bad argument has its own error line: an unknown pane name, an unsaved perspective name,
    // and a create request for a pane kind that does not exist.
    s.line("pane show nowhere");
    EXPECT_TRUE(s.wait_line("Pane not found"));
    s.line("pane load never_saved");
    EXPECT_TRUE(s.wait_line("Perspective not found"));
    s.line("pane create elsewhere");
    EXPECT_TRUE(s.wait_line("Pane not found"));

    // A named layout comes back after the panes were rearranged; reset returns to the built-in one.
    s.line("pane hide notes");
    // The save must capture notes already hidden, so the test stops here if the hide never
    // happens.
    ASSERT_TRUE(wait_shown(s, "notes", false));
    s.line("pane save work");
    s.line("pane show notes");
    s.line("pane hide console");
    ASSERT_TRUE(wait_shown(s, "console", false));
    // Loading "work" undoes the later changes: console comes back, and notes stays hidden as it
    // was when saved.
    s.line("pane load work");
    EXPECT_TRUE(wait_shown(s, "console", true));
    EXPECT_FALSE(pane_state(s, "notes").shown);
    // A saved perspective is stored on the root as a text attribute named "aui_" followed by the
    // perspective name.
    EXPECT_TRUE(s.root().attr_value("aui_work").is_text());
    s.line("pane reset");
    EXPECT_TRUE(wait_shown(s, "notes", true));
    EXPECT_TRUE(pane_state(s, "console").shown);

    // Floating for good, then docked again.
    s.line("pane float -a console");
    // "-a" makes the float permanent, which the next check sees as the pane no longer being
    // dockable.
    EXPECT_TRUE(s.wait_for([&] {
      auto* w = main_window(s);
      return w->manager().GetPane("console").IsFloating();
    }));
    EXPECT_FALSE(pane_state(s, "console").dockable);
    // Docking clears the float and makes the pane dockable again.
    s.line("pane dock console");
    EXPECT_TRUE(s.wait_for([&] { return !main_window(s)->manager().GetPane("console").IsFloating(); }));
    EXPECT_TRUE(pane_state(s, "console").dockable);

    wxFrame* frame = nullptr;
    s.on_gui([&] { frame = main_window(s)->frame(); });
    // screenshot returns the path of the file it wrote; the check only requires that the file
    // exists.
    EXPECT_TRUE(std::filesystem::exists(s.screenshot(frame, "window_Corv")));
  });
  EXPECT_TRUE(ran);
}

TEST(MainWindow, ToggleuiRestoresExactlyTheVisiblePanesAndLockHidesCaptions) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // Notes is hidden first so that the restore can show it comes back hidden, not shown.
    s.line("pane hide notes");
    ASSERT_TRUE(wait_shown(s, "notes", false));
    // The first toggleui hides every pane. The second shows only those that were visible before
    // the first, so notes stays hidden.
    s.line("pane toggleui");
    EXPECT_TRUE(s.wait_line("Panes hidden"));
    EXPECT_FALSE(pane_state(s, "console").shown);
    EXPECT_FALSE(pane_state(s, "notes").shown);
    s.line("pane toggleui");
    EXPECT_TRUE(s.wait_line("Panes restored"));
    EXPECT_TRUE(pane_state(s, "console").shown);
    EXPECT_FALSE(pane_state(s, "notes").shown) << "a pane hidden before stays hidden";

    // Locking removes captions from the panes and records the lock on the root as pane_lock=true.
    s.line("pane lock");
    EXPECT_TRUE(s.wait_for([&] { return !main_window(s)->manager().GetPane("console").HasCaption(); }));
    EXPECT_EQ(s.root().attr_value("pane_lock"), Value(true));
    // A pane shown while locked comes without its caption too.
    s.line("pane show notes");
    ASSERT_TRUE(wait_shown(s, "notes", true));
    EXPECT_FALSE(pane_state(s, "notes").caption);
    // Unlocking puts captions back on every pane, including notes, which was shown while locked.
    s.line("pane unlock");
    EXPECT_TRUE(s.wait_for([&] { return main_window(s)->manager().GetPane("console").HasCaption(); }));
    EXPECT_TRUE(pane_state(s, "notes").caption);
    EXPECT_EQ(s.root().attr_value("pane_lock"), Value(false));
  });
}

TEST(MainWindow, StatusMessagesGoToTheFirstField) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // The signal is matched by its name "statusmsg". It is emitted from the test thread, and the
    // test waits until its text shows in status field 0.
    const SignalType<std::string> statusmsg{"statusmsg"};
    s.root().emit(statusmsg, std::string("Bus connected"));
    EXPECT_TRUE(s.wait_for([&] { return main_window(s)->frame()->GetStatusBar()->GetStatusText(0) == "Bus connected"; }));
  });
}

namespace {

// The labels of a menu's entries, submenus as "name>" followed by their own entries and "<".
std::string menu_outline(wxMenu* menu) {
  // Example: a menu holding a separator and a "Settings" submenu with "Preferences" and a checked
  // "Lock" reads "-|Settings>Preferences|Lock*|<|".
  std::string out;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) {
      out += "-|";
    } else if (item->IsSubMenu()) {
      // Recurses, so a nested submenu's entries sit between its own "name>" and "<|".
      out += item->GetItemLabelText().utf8_string() + ">" + menu_outline(item->GetSubMenu()) + "<|";
    } else {
      // A "*" follows only checkable items that are checked; unchecked and plain items look the
      // same.
      out += item->GetItemLabelText().utf8_string() + (item->IsCheckable() && item->IsChecked() ? "*" : "") + "|";
    }
  }
  return out;
}

std::string menu_outline(GuiSession& s, const char* title) {
  std::string out;
  s.on_gui([&] {
    wxMenuBar* bar = main_window(s)->frame()->GetMenuBar();
    // FindMenu matches the menu bar title. When no menu has that title, out stays empty, so later
    // find() checks on the outline fail instead of crashing.
    int at = bar->FindMenu(title);
    if (at != wxNOT_FOUND) out = menu_outline(bar->GetMenu(static_cast<size_t>(at)));
  });
  return out;
}

}  // namespace

TEST(MainWindowMenus, PanesBySubmenuPrefixToolsFromTheRegistryAndHelpInTheStatusBar) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // The expected outlines pin down the exact order, separators and submenu nesting of the Edit,
    // Tools and Panes menus as built at startup.
    EXPECT_EQ(menu_outline(s, "Edit"), "-|CAN Interface|-|Settings>-|Preferences|J1939|<|");
    EXPECT_EQ(menu_outline(s, "Tools"), "Console|Notes|-|Reset windows|") << "neither About nor the main window";
    EXPECT_EQ(menu_outline(s, "Panes"), "Tools>Notes*|<|Console*|-|Lock panes|-|Reset panes|");

    // Panes registered later show up after the registry-change pass, ordered by their prefixes;
    // a pane that asks to stay out of the menu does.
    auto pane = [&](const char* name, std::optional<std::string> submenu, bool hide_menu) {
      // Registers a bare PaneRecord under "pane/<name>". The record carries the AUI name, an
      // optional submenu and the flag that keeps it out of the menu.
      auto record = std::make_shared<gui::PaneRecord>();
      record->info.Name(name);
      record->submenu = submenu;
      record->hide_menu = hide_menu;
      s.root().register_object(std::string("pane/") + name, record);
    };
    // Going by the expected outline, a submenu label such as "_20_CAN" sorts by its "_20_" prefix
    // and shows as "CAN", so CAN (20) comes before Tools and Zebra (90). The entry label is the
    // pane name with its first letter upper-cased.
    pane("cantraffic", "_20_CAN", false);
    pane("zzlast", "_90_Zebra", false);
    pane("secret", std::nullopt, true);
    // New registrations show in the menu only after the registry-change pass rebuilds it, so the
    // test waits for the CAN submenu to appear.
    EXPECT_TRUE(s.wait_for([&] { return menu_outline(s, "Panes").find("CAN>") != std::string::npos; }));
    EXPECT_EQ(menu_outline(s, "Panes"),
              "CAN>Cantraffic|<|Tools>Notes*|<|Zebra>Zzlast|<|Console*|-|Lock panes|-|Reset panes|");

    // Ticks follow the panes; the lock item follows the lock.
    s.line("pane hide notes");
    // Hiding notes drops its tick, which leaves "Tools>Notes|" without the "*".
    EXPECT_TRUE(s.wait_for([&] { return menu_outline(s, "Panes").find("Tools>Notes|") != std::string::npos; }));
    s.line("pane lock");
    EXPECT_TRUE(s.wait_for([&] { return main_window(s)->panes_locked(); }));
    // The menu is rebuilt by hand after the lock takes effect, so the outline read next reflects
    // the lock item's tick.
    s.on_gui([&] { main_window(s)->menus().rebuild_panes(); });
    EXPECT_NE(menu_outline(s, "Panes").find("Lock panes*"), std::string::npos);

    // Help text in the first status field, or the label when an item has none.
    std::string with_help, without_help;
    s.on_gui([&] {
      wxFrame* frame = main_window(s)->frame();
      wxMenuBar* bar = frame->GetMenuBar();
      // Sends a menu-highlight event straight to the frame's handler and returns what the handler
      // puts in status field 0.
      auto highlight = [&](int id) {
        wxMenuEvent event(wxEVT_MENU_HIGHLIGHT, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        return frame->GetStatusBar()->GetStatusText(0).utf8_string();
      };
      // The exit item carries help text, and "Close" is expected to show as it is.
      with_help = highlight(wxID_EXIT);
      // The Console item has no help, so its label followed by " (No help text)" is expected.
      without_help = highlight(bar->FindMenuItem("Panes", "Console"));
    });
    EXPECT_EQ(with_help, "Close");
    EXPECT_EQ(without_help, "Console (No help text)");
  });
}

TEST(MainWindow, CreatedAboutAndPreferencesPanesFloatAndReachTheMenu) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // Both panes are created by console command. The wait is on "about", the second of the two
    // requested.
    s.line("pane create preferences");
    s.line("pane create about");
    ASSERT_TRUE(s.wait_for([&] { return main_window(s)->manager().GetPane("about").IsOk(); }));
    for (const char* name : {"preferences", "about"}) {
      PaneState st = pane_state(s, name);
      // Created panes start shown, floating and captioned but not dockable. Each is also
      // registered with the engine under "pane/<name>".
      EXPECT_TRUE(st.shown && st.floating && st.caption) << name;
      EXPECT_FALSE(st.dockable) << name;
      EXPECT_TRUE(s.engine().lookup(std::string("pane/") + name)) << name;
    }
    std::string caption;
    s.on_gui([&] { caption = main_window(s)->manager().GetPane("preferences").caption.utf8_string(); });
    EXPECT_EQ(caption, "Preferences");
    // The created panes appear ticked at the top level of the Panes menu, outside any submenu.
    EXPECT_TRUE(s.wait_for([&] { return menu_outline(s, "Panes").find("Preferences*|") != std::string::npos; }));
    EXPECT_NE(menu_outline(s, "Panes").find("About*|"), std::string::npos);

    // The pane edits the live settings like the window does.
    s.on_gui([&] {
      // The pane's window is a PreferencesMain. Ticking its print_shutdown box and firing the
      // event must set the same root attribute the preferences window would.
      auto* prefs = dynamic_cast<gui::PreferencesMain*>(main_window(s)->manager().GetPane("preferences").window);
      ASSERT_TRUE(prefs);
      auto* check = dynamic_cast<wxCheckBox*>(prefs->properties().control("print_shutdown"));
      ASSERT_TRUE(check);
      check->SetValue(true);
      fire(check, wxEVT_CHECKBOX, 1);
    });
    EXPECT_EQ(s.root().attr_value("print_shutdown"), Value(true));

    // Creating it again shows the same pane rather than a second one.
    s.line("pane hide preferences");
    EXPECT_TRUE(wait_shown(s, "preferences", false));
    // A second create of an existing pane shows it again. Counting panes by name must give exactly
    // one.
    s.line("pane create preferences");
    EXPECT_TRUE(wait_shown(s, "preferences", true));
    size_t count = 0;
    s.on_gui([&] {
      auto& panes = main_window(s)->manager().GetAllPanes();
      for (size_t i = 0; i < panes.GetCount(); ++i) count += panes.Item(i).name == "preferences";
    });
    EXPECT_EQ(count, 1u);
  });
}

TEST(MainWindow, DroppedFilesBecomeRecentAndTheRejectedAreListed) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    Context& root = s.root();
    // Recent-file slots before the drop: file2 is empty, and one of the dropped paths is already
    // in file1.
    root.set_attr("file0", Value("/old/one.hex"));
    root.set_attr("file1", Value("/data/a&b.hex"));
    root.set_attr("file2", Value(""));
    root.set_attr("file3", Value("/old/three.hex"));
    std::vector<std::string> boxes;
    s.on_gui([&] {
      // The message box is replaced by a recorder so that no modal dialog blocks the GUI thread.
      // It returns wxOK and marks error-style boxes with "|error".
      gui::wxCorv::get()->desktop().message_box = [&](const std::string& text, const std::string& caption, long style, wxWindow*) {
        boxes.push_back(caption + "|" + text + ((style & wxICON_ERROR) ? "|error" : ""));
        return wxOK;
      };
      wxFrame* frame = main_window(s)->frame();
      auto* files = new wxString[2]{"/data/a&b.hex", "/new/two.bin"};  // the event deletes them
      wxDropFilesEvent event(wxEVT_DROP_FILES, 2, files);
      event.SetEventObject(frame);
      frame->GetEventHandler()->ProcessEvent(event);
    });
    std::vector<Value> recent;
    // Trace for the first four slots: "/data/a&b.hex" moves to the front, giving a&b, one, three
    // (the empty slot gone). Then "/new/two.bin" goes in front of it, giving two, a&b, one, three.
    for (int i = 0; i < 5; ++i) recent.push_back(root.attr_value("file" + std::to_string(i)));
    EXPECT_EQ(recent, (std::vector<Value>{Value("/new/two.bin"), Value("/data/a&b.hex"), Value("/old/one.hex"),
                                          Value("/old/three.hex"), Value("/old/three.hex")}))
        << "the dropped path moves to the front, empty entries go";
    ASSERT_EQ(boxes.size(), 1u);
    // Both dropped paths fail to load and are reported together in a single error box, one path
    // per line below the heading.
    EXPECT_EQ(boxes[0], "Error encountered|Some files could not be loaded:\n/data/a&b.hex\n/new/two.bin|error");
  });
}
