// The window commands and tool windows, driven through the real application under Xvfb.
#include <gtest/gtest.h>
#include <wx/image.h>

#include <set>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>

#include "engine/settings.h"
#include "gui/about_window.h"
#include "gui/console_window.h"
#include "gui/cwindow.h"
#include "gui/gui_harness.h"
#include "gui/notes.h"
#include "gui/window_registry.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::testing;

namespace {

// Looks the instance up among the root's open modules and casts it to a CWindow. The result is
// nullptr when nothing is open under that name or the module is not a CWindow, and the wait_for
// conditions below rely on that.
gui::CWindow* open_window(GuiSession& s, const std::string& instance) {
  auto module = s.root().get_open(instance);
  return dynamic_cast<gui::CWindow*>(module.get());
}

// Reads the geometry inside on_gui, on the GUI thread. If the window or its frame is absent, r
// stays a default wxRect, so a caller comparing its width sees 0.
wxRect frame_rect(GuiSession& s, const std::string& instance) {
  wxRect r;
  s.on_gui([&] {
    if (auto* w = open_window(s, instance); w && w->frame()) r = w->frame()->GetRect();
  });
  return r;
}

// A window that refuses a user's close and asks not to be reopened.
class StubbornWindow final : public gui::CWindow {
public:
  // Passes CWindow an initial size of 200 by 150 and the title Stubborn.
  StubbornWindow(Context& ctx, const std::string& path) : CWindow(ctx, path, {200, 150, "Stubborn"}) {
    restore_aspect(gui::InitialSize::Honor);
  }
  // Returning true makes a non-forced close fail, which is why Close(false) in the veto test
  // returns false and the window stays open.
  bool window_close_veto() override { return true; }
  // Returning false is what leaves open_on_start stored as false once a command has closed this
  // window.
  bool window_preserve() override { return false; }
  std::string kind() const override { return "Stubborn"; }
};

}  // namespace

// Checks that opening is idempotent per instance name, then the listings, toggling, closing,
// unknown names and the display report, each through its console output.
TEST(WindowCommands, OpenToggleCloseAndCopiesPrintTheirLines) {
  TempDir home;
  bool ran = run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv")) << "the main window opens at start";
    s.line("window open Console");
    // A second plain open of an open window must not add an instance; only the -m 2 on the next
    // line creates window/Console:2.
    s.line("window open Console");
    s.line("window open -m 2 Console");
    // The command returns before the frame exists, so the test polls until the instance is open.
    ASSERT_TRUE(s.wait_for([&] { return open_window(s, "window/Console:2") != nullptr; }));
    std::string title;
    s.on_gui([&] { title = open_window(s, "window/Console:2")->frame()->GetTitle().utf8_string(); });
    EXPECT_EQ(title, "Console:2");
    int consoles = 0;
    // Counts every opened module under window/Console: the plain and the :2 instance make 2.
    for (const auto& [name, m] : s.root().opened())
      if (name.starts_with("window/Console")) ++consoles;
    EXPECT_EQ(consoles, 2) << "opening the open console again opens no third window";

    s.line("window");
    EXPECT_TRUE(s.wait_line("Loaded window in context /:"));
    EXPECT_TRUE(s.has_line("2:window/Corv as type of Corv"));
    EXPECT_TRUE(s.has_line("3:window/Console as type of Console"));
    EXPECT_TRUE(s.has_line("4:window/Console:2 as type of Console"));
    s.line("window list");
    EXPECT_TRUE(s.wait_line("Windows registered:"));
    EXPECT_TRUE(s.has_line("1: Corv"));
    EXPECT_TRUE(s.has_line("2: Console"));
    EXPECT_TRUE(s.has_line("3: Preferences"));
    EXPECT_TRUE(s.has_line("5: Notes"));

    // Toggle opens a closed window and closes an open one, so two toggles end with Notes closed.
    s.line("window toggle Notes");
    EXPECT_TRUE(s.wait_line("window opened: Notes"));
    s.line("window toggle Notes");
    EXPECT_TRUE(s.wait_line("Window closed: Notes"));
    EXPECT_TRUE(s.wait_for([&] { return open_window(s, "window/Notes") == nullptr; }));
    // Closing an already closed window still prints the confirmation.
    s.line("window close Notes");
    EXPECT_TRUE(s.wait_line("Window closed")) << "closing a window that is not open still says so";

    // For toggle, an unknown name gives both the "No such window" line and a syntax error carrying
    // the command's help text.
    s.line("window toggle Nowhere");
    EXPECT_TRUE(s.wait_line("No such window Nowhere"));
    EXPECT_TRUE(s.wait_line("Syntax error toggle: Open/toggle the window"));
    s.line("window open Elsewhere");
    EXPECT_TRUE(s.wait_line("No such window Elsewhere"));

    // Under Xvfb the harness has one display, primary, at the origin and 1280 by 800.
    s.line("window displays");
    EXPECT_TRUE(s.wait_line("0 primary: True (0, 0, 1280, 800)"));
  });
  EXPECT_TRUE(ran);
}

TEST(WindowCommands, EachWindowsPictureShowsThatWindowEvenWithTheOthersOpen) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // All open at once, overlapping where they opened: each picture must still be its own window.
    const char* order[] = {"Preferences", "Console", "Notes", "About"};
    // Opens the windows one at a time, waiting for each, so each later window stacks over the
    // earlier ones.
    for (const char* name : order) {
      s.line(std::string("window open ") + name);
      ASSERT_TRUE(s.wait_for([&] { return open_window(s, std::string("window/") + name) != nullptr; }));
    }
    std::vector<wxImage> pictures;
    for (const char* name : order) {
      wxFrame* frame = nullptr;
      wxSize size;
      s.on_gui([&] {
        frame = open_window(s, std::string("window/") + name)->frame();
        // The expected picture size is the frame's screen rectangle clipped to the 1280 by 800
        // display, since a capture holds only the visible part.
        size = frame->GetScreenRect().Intersect(wxRect(0, 0, 1280, 800)).GetSize();
      });
      auto file = s.screenshot(frame, std::string("window_") + name);
      wxImage picture;
      ASSERT_TRUE(picture.LoadFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG)) << file;
      EXPECT_EQ(picture.GetSize(), size) << name;
      // Not one flat colour: the window's controls are drawn.
      std::set<uint32_t> colours;
      // Samples every 7th pixel both ways and packs RGB into one 24-bit key, e.g. (255, 128, 0)
      // gives 0xFF8000. More than three distinct keys shows controls were drawn rather than one
      // fill.
      for (int y = 0; y < picture.GetHeight(); y += 7)
        for (int x = 0; x < picture.GetWidth(); x += 7)
          colours.insert((uint32_t(picture.GetRed(x, y)) << 16) | (uint32_t(picture.GetGreen(x, y)) << 8) | picture.GetBlue(x, y));
      EXPECT_GT(colours.size(), 3u) << name;
      pictures.push_back(picture);
    }
    // Preferences opened first, under the others: its picture is not the About window's part.
    const wxImage& prefs = pictures[0];
    const wxImage& about = pictures[3];
    // Different sizes already prove the pictures differ. Otherwise red and green are compared on a
    // 5-pixel grid, stopping at the first mismatch.
    bool differs = prefs.GetSize() != about.GetSize();
    for (int y = 0; !differs && y < prefs.GetHeight(); y += 5)
      for (int x = 0; !differs && x < prefs.GetWidth(); x += 5)
        differs = prefs.GetRed(x, y) != about.GetRed(x, y) || prefs.GetGreen(x, y) != about.GetGreen(x, y);
    EXPECT_TRUE(differs);
  });
}

TEST(WindowGeometry, AStoredWidthBelow100OpensAt100AndMovesAreStored) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // `set` changes settings that exist: open the window once so that it declares its geometry.
    s.line("window open Notes");
    ASSERT_TRUE(s.wait_line("window opened: Notes"));
    s.line("window close Notes");
    ASSERT_TRUE(s.wait_for([&] { return open_window(s, "window/Notes") == nullptr; }));
    // A stored width of 50 must open at 100, while a height of 120 is kept as stored.
    s.line("set -p window/Notes width 50");
    s.line("set -p window/Notes height 120");
    s.line("window open Notes");
    ASSERT_TRUE(s.wait_for([&] { return open_window(s, "window/Notes") != nullptr; }));
    wxRect r = frame_rect(s, "window/Notes");
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(r.height, 120);
    // Resizes on the GUI thread. The new width and height reach the context asynchronously, so the
    // test polls for the int64 values.
    s.on_gui([&] { open_window(s, "window/Notes")->frame()->SetSize(210, 230); });
    EXPECT_TRUE(s.wait_for([&] {
      auto ctx = s.engine().get_context("window/Notes");
      return ctx->attr_value("width") == Value(int64_t{210}) && ctx->attr_value("height") == Value(int64_t{230});
    }));
  });
}

TEST(WindowGeometry, ResetForgetsTheStoredWindows) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    s.line("window open Notes");
    ASSERT_TRUE(s.wait_line("window opened: Notes"));
    // Flushes the console, the root and the Notes context so that the window/Notes section exists
    // in the settings before the reset.
    s.line("flush");
    s.engine().root().flush();
    s.engine().get_context("window/Notes")->flush();
    ASSERT_FALSE(s.engine().settings().section_startswith("window/Notes").empty());
    s.line("window reset Notes");
    // Reset removes every section under window/Notes and drops the context itself.
    EXPECT_TRUE(s.engine().settings().section_startswith("window/Notes").empty());
    EXPECT_FALSE(s.engine().has_context("window/Notes"));
    // Flushes Corv first so that reset * has a window section to clear. Afterwards no section at
    // all starts with window.
    s.engine().get_context("window/Corv")->flush();
    s.line("window reset *");
    EXPECT_TRUE(s.engine().settings().section_startswith("window").empty());
  });
}

TEST(WindowGeometry, WithSavingOffNothingIsReadOrWritten) {
  TempDir home;
  // The false second argument is the case where saving is off.
  run_gui({home.path(), false}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    // Sets width 50 straight on the context. The window still opens at its initial 400, neither 50
    // nor the clamped 100.
    s.engine().get_context("window/Notes")->set_attr("width", Value(int64_t{50}));
    s.line("window open Notes");
    ASSERT_TRUE(s.wait_for([&] { return open_window(s, "window/Notes") != nullptr; }));
    EXPECT_EQ(frame_rect(s, "window/Notes").width, 400) << "the initial size, not the stored one";
    auto ctx = s.engine().get_context("window/Corv");
    EXPECT_FALSE(ctx->has_attr("x"));
    EXPECT_FALSE(ctx->has_attr("open_on_start"));
  });
}

TEST(Notes, TwoViewsFollowEachOtherAndAnEmptyNoteIsAbsent) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    s.line("window open Notes");
    s.line("window open -m 2 Notes");
    ASSERT_TRUE(s.wait_for([&] { return open_window(s, "window/Notes:2") != nullptr; }));
    // The dynamic_cast yields nullptr if the instance is missing or is not a NotesWindow.
    auto notes = [&](const char* instance) { return dynamic_cast<gui::NotesWindow*>(open_window(s, instance)); };
    // Text typed in one view travels through the root's note attribute to the other view.
    s.on_gui([&] { notes("window/Notes")->panel().text()->SetValue("first line"); });
    EXPECT_TRUE(s.wait_for([&] { return notes("window/Notes:2")->panel().note_text() == "first line"; }));
    EXPECT_EQ(s.root().attr_value("note"), Value("first line"));
    // Clearing the text leaves the attribute unset (none) rather than an empty string.
    s.on_gui([&] { notes("window/Notes:2")->panel().text()->SetValue(""); });
    EXPECT_TRUE(s.wait_for([&] { return notes("window/Notes")->panel().note_text().empty(); }));
    EXPECT_TRUE(s.root().attr_value("note").is_none());
  });
}

TEST(WindowCommands, AVetoKeepsTheWindowOpenAndCommandsStillCloseIt) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    gui::WindowClass cls;
    cls.name = "Stubborn";
    // The factory ignores its argument list and always builds a StubbornWindow.
    cls.make = [](Context& ctx, const std::string& path, const std::vector<Value>&) -> ModulePtr {
      return std::make_shared<StubbornWindow>(ctx, path);
    };
    gui::register_window(s.root(), cls);
    s.line("window open Stubborn");
    ASSERT_TRUE(s.wait_line("window opened: Stubborn"));
    bool closed = true;
    // Close(false) is a non-forced close, so window_close_veto applies and Close returns false.
    s.on_gui([&] { closed = open_window(s, "window/Stubborn")->frame()->Close(false); });
    EXPECT_FALSE(closed);
    EXPECT_NE(open_window(s, "window/Stubborn"), nullptr);
    // The close command still closes the window despite the veto.
    s.line("window close Stubborn");
    EXPECT_TRUE(s.wait_for([&] { return open_window(s, "window/Stubborn") == nullptr; }));
    EXPECT_EQ(s.engine().get_context("window/Stubborn")->attr_value("open_on_start"), Value(false));
  });
}
