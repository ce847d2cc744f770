// The main window and its `pane` commands, driven through the real application under Xvfb.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "gui/gui_harness.h"
#include "gui/main_window.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::testing;

namespace {

gui::MainWindow* main_window(GuiSession& s) {
  return dynamic_cast<gui::MainWindow*>(s.root().get_open("window/Corv").get());
}

struct PaneState {
  bool known = false;
  bool shown = false;
  bool caption = false;
  bool floating = false;
  bool dockable = false;
};

PaneState pane_state(GuiSession& s, const std::string& name) {
  PaneState st;
  s.on_gui([&] {
    auto* w = main_window(s);
    if (!w) return;
    wxAuiPaneInfo& p = w->manager().GetPane(name);
    if (!p.IsOk()) return;
    st = {true, p.IsShown(), p.HasCaption(), p.IsFloating(), p.IsDockable()};
  });
  return st;
}

bool wait_shown(GuiSession& s, const std::string& name, bool shown) {
  return s.wait_for([&] {
    auto* w = main_window(s);
    return w && w->manager().GetPane(name).IsOk() && w->manager().GetPane(name).IsShown() == shown;
  });
}

}  // namespace

TEST(MainWindow, OpensFirstWithItsPanesAndTheirCommandsAnswer) {
  TempDir home;
  bool ran = run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    EXPECT_TRUE(s.wait_line("No such window Tips")) << "the tips request finds no Tips window";
    std::string title;
    s.on_gui([&] { title = main_window(s)->frame()->GetTitle().utf8_string(); });
    EXPECT_EQ(title, s.engine().name() + " v" + s.engine().version());
    EXPECT_TRUE(pane_state(s, "console").shown);
    EXPECT_TRUE(pane_state(s, "notes").shown);
    EXPECT_TRUE(pane_state(s, "console").caption);

    s.line("pane hide console");
    EXPECT_TRUE(wait_shown(s, "console", false));
    s.line("pane show console");
    EXPECT_TRUE(wait_shown(s, "console", true));

    s.line("pane show nowhere");
    EXPECT_TRUE(s.wait_line("Pane not found"));
    s.line("pane load never_saved");
    EXPECT_TRUE(s.wait_line("Perspective not found"));
    s.line("pane create elsewhere");
    EXPECT_TRUE(s.wait_line("Pane not found"));

    // A named layout comes back after the panes were rearranged; reset returns to the built-in one.
    s.line("pane hide notes");
    ASSERT_TRUE(wait_shown(s, "notes", false));
    s.line("pane save work");
    s.line("pane show notes");
    s.line("pane hide console");
    ASSERT_TRUE(wait_shown(s, "console", false));
    s.line("pane load work");
    EXPECT_TRUE(wait_shown(s, "console", true));
    EXPECT_FALSE(pane_state(s, "notes").shown);
    EXPECT_TRUE(s.root().attr_value("aui_work").is_text());
    s.line("pane reset");
    EXPECT_TRUE(wait_shown(s, "notes", true));
    EXPECT_TRUE(pane_state(s, "console").shown);

    // Floating for good, then docked again.
    s.line("pane float -a console");
    EXPECT_TRUE(s.wait_for([&] {
      auto* w = main_window(s);
      return w->manager().GetPane("console").IsFloating();
    }));
    EXPECT_FALSE(pane_state(s, "console").dockable);
    s.line("pane dock console");
    EXPECT_TRUE(s.wait_for([&] { return !main_window(s)->manager().GetPane("console").IsFloating(); }));
    EXPECT_TRUE(pane_state(s, "console").dockable);

    wxFrame* frame = nullptr;
    s.on_gui([&] { frame = main_window(s)->frame(); });
    EXPECT_TRUE(std::filesystem::exists(s.screenshot(frame, "window_Corv")));
  });
  EXPECT_TRUE(ran);
}

TEST(MainWindow, ToggleuiRestoresExactlyTheVisiblePanesAndLockHidesCaptions) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    s.line("pane hide notes");
    ASSERT_TRUE(wait_shown(s, "notes", false));
    s.line("pane toggleui");
    EXPECT_TRUE(s.wait_line("Panes hidden"));
    EXPECT_FALSE(pane_state(s, "console").shown);
    EXPECT_FALSE(pane_state(s, "notes").shown);
    s.line("pane toggleui");
    EXPECT_TRUE(s.wait_line("Panes restored"));
    EXPECT_TRUE(pane_state(s, "console").shown);
    EXPECT_FALSE(pane_state(s, "notes").shown) << "a pane hidden before stays hidden";

    s.line("pane lock");
    EXPECT_TRUE(s.wait_for([&] { return !main_window(s)->manager().GetPane("console").HasCaption(); }));
    EXPECT_EQ(s.root().attr_value("pane_lock"), Value(true));
    // A pane shown while locked comes without its caption too.
    s.line("pane show notes");
    ASSERT_TRUE(wait_shown(s, "notes", true));
    EXPECT_FALSE(pane_state(s, "notes").caption);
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
    const SignalType<std::string> statusmsg{"statusmsg"};
    s.root().emit(statusmsg, std::string("Bus connected"));
    EXPECT_TRUE(s.wait_for([&] { return main_window(s)->frame()->GetStatusBar()->GetStatusText(0) == "Bus connected"; }));
  });
}
