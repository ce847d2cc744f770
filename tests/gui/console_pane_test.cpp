// The console pane of the main window: ANSI colours rendered in the theme, its buffer capped.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <thread>

#include "gui/ansi_style.h"
#include "gui/console_panel.h"
#include "gui/gui_harness.h"
#include "gui/pane_registration.h"
#include "gui/wx_corv.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::gui;
using namespace corvel::testing;

namespace {

// Formats a colour as "#rrggbb" so the expectations below compare text and print readable values
// on failure; a colour that is not set becomes "none" instead of being read.
std::string rgb(const wxColour& c) { return c.IsOk() ? c.GetAsString(wxC2S_HTML_SYNTAX).utf8_string() : "none"; }

ConsolePanel* console_pane(GuiSession& s) {
  // The pane is found through the record registered under "pane/console"; until it exists, or if
  // its control is not a ConsolePanel, this returns null, which is why each test first polls it
  // with wait_for.
  auto record = s.engine().lookup_as<PaneRecord>("pane/console");
  return record ? dynamic_cast<ConsolePanel*>(record->control) : nullptr;
}

// The style of the first character of `word` in the output (GUI thread).
wxTextAttr style_of(wxTextCtrl* out, const wxString& word) {
  wxTextAttr style;
  // Find returns the first occurrence, so each word checked below must appear only once in the
  // output.
  long at = out->GetValue().Find(word);
  // EXPECT rather than ASSERT: a missing word is reported and a default style is returned, so the
  // colour checks that follow fail visibly instead of reading a style at position -1.
  EXPECT_NE(at, wxNOT_FOUND) << word;
  if (at != wxNOT_FOUND) out->GetStyle(at, style);
  return style;
}

}  // namespace

TEST(ConsolePane, RendersColoursPerLineAndCapsItsBuffer) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    ASSERT_TRUE(s.wait_for([&] { return console_pane(s) != nullptr; }));
    Channel& console = s.engine().console_channel();
    s.on_gui([&] {
      ConsolePanel* pane = console_pane(s);
      // Flushing before clearing makes sure output still queued from start-up is not written after
      // the clear and mixed into the styles checked below.
      pane->flush();
      pane->clear();
      // Two ways into the same channel: bracket markup through send and raw escape sequences
      // through send_bytes, so the checks cover both.
      console.send("[red]crimson[default] plain");
      console.send_bytes("\x1b[91mbright\x1b[0m \x1b[101mbackdrop\x1b[58mreset");
      console.send("following");
      // The second flush writes all three queued messages into the control before any style is
      // read.
      pane->flush();
      wxTextCtrl* out = pane->output();
      // The expected default colours come from theme_colour for this theme, so the plain text and
      // the reset checks depend on the display's theme being light.
      ConsoleTheme theme = ConsoleTheme::Light;  // Xvfb's GTK theme is light
      // The "[red]" markup and escape code 91 are expected to give two different colours
      // (205,49,49 here and 241,76,76 below), so the test tells the plain and the bright table
      // entries apart.
      EXPECT_EQ(rgb(style_of(out, "crimson").GetTextColour()), rgb(wxColour(205, 49, 49)));
      EXPECT_EQ(rgb(style_of(out, "plain").GetTextColour()), rgb(theme_colour(theme, "foreground")));
      wxTextAttr bright = style_of(out, "bright");
      EXPECT_EQ(rgb(bright.GetTextColour()), rgb(wxColour(241, 76, 76)));
      EXPECT_EQ(bright.GetFontWeight(), wxFONTWEIGHT_SEMIBOLD);
      wxTextAttr backdrop = style_of(out, "backdrop");
      EXPECT_EQ(rgb(backdrop.GetBackgroundColour()), rgb(wxColour(241, 76, 76)));
      EXPECT_EQ(backdrop.GetFontWeight(), wxFONTWEIGHT_LIGHT);
      // Code 58 comes after the 101 background in the same message; the background of "reset" must
      // be back at the theme's default.
      EXPECT_EQ(rgb(style_of(out, "reset").GetBackgroundColour()), rgb(theme_colour(theme, "background")))
          << "a code outside the table resets the style";
      // "following" was sent as its own message after one that ended with a background set, so
      // this checks that the style does not carry over into the next line.
      EXPECT_EQ(rgb(style_of(out, "following").GetTextColour()), rgb(theme_colour(theme, "foreground")))
          << "no style leaks into the next line";
    });

    // More than the buffer holds between two writes: only the newest 50 000 characters show.
    s.on_gui([&] {
      ConsolePanel* pane = console_pane(s);
      pane->clear();
      // Each line has at least 51 characters ("line ", five digits, a space and 40 x), so 2000 of
      // them give at least 102 000 characters in a single flush.
      for (int i = 0; i < 2000; ++i) console.send(fmt::format("line {:05} {}", i, std::string(40, 'x')));
      pane->flush();
      wxString text = pane->output()->GetValue();
      // The bounds leave room on both sides: up to 10 characters over the limit and up to 100
      // under it, since the kept text need not end exactly on the limit.
      EXPECT_LE(text.length(), ConsolePanel::kBufferLimit + 10);
      EXPECT_GT(text.length(), ConsolePanel::kBufferLimit - 100);
      EXPECT_EQ(text.Find("line 00000"), wxNOT_FOUND);
      EXPECT_NE(text.Find("line 01999"), wxNOT_FOUND);
    });

    // Batch after batch, the output keeps only the newest kOutputLimit characters, cut at a line.
    s.on_gui([&] {
      // No clear here: the output left by the previous block stays and takes part in the trimming
      // too.
      ConsolePanel* pane = console_pane(s);
      for (int round = 0; round < 4; ++round) {
        // Each line has at least 58 characters, so one round of 800 lines is at least 46 400
        // characters and four rounds at least 185 600.
        for (int i = 0; i < 800; ++i) console.send(fmt::format("round {} line {:04} {}", round, i, std::string(40, 'y')));
        pane->flush();
      }
      wxString text = pane->output()->GetValue();
      EXPECT_LE(text.length(), ConsolePanel::kOutputLimit);
      // Unlike the buffer check there is no slack above kOutputLimit; the lower bound of half only
      // requires that trimming keeps a substantial tail rather than emptying the control.
      EXPECT_GT(text.length(), ConsolePanel::kOutputLimit / 2);
      EXPECT_EQ(text.Find("round 0 line 0000"), wxNOT_FOUND);
      EXPECT_NE(text.Find("round 3 line 0799"), wxNOT_FOUND);
    });

    // cls empties the pane.
    s.line("cls");
    // cls runs through the console command path on the body thread, so its effect on the control
    // is polled; under 200 characters rather than empty allows for a little text written after the
    // clear.
    EXPECT_TRUE(s.wait_for([&] { return console_pane(s)->output()->GetValue().length() < 200; }));
  });
}

TEST(ConsolePane, HistoryComesFromItsFileGrowsWithEachCommandAndUpRecallsIt) {
  TempDir home;
  auto folder = std::filesystem::path(home.path()) / ".config" / "Corvel";
  std::filesystem::create_directories(folder);
  // With the lines a, b, a in the file, the history is built newest first without repeats: a (the
  // last line), then b, and the older a is dropped, giving {"a", "b"} as checked below.
  std::ofstream(folder / "cmdhistory.log") << "a\nb\na\n";
  run_gui({home.path()}, [&](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    ASSERT_TRUE(s.wait_for([&] { return console_pane(s) != nullptr; }));
    std::deque<std::string> history;
    std::string recalled;
    s.on_gui([&] {
      ConsolePanel* pane = console_pane(s);
      history = pane->history();
      pane->input()->SetValue("echo from the input line");
      // submit runs the input line as a command; recall_previous then puts the newest history
      // entry back into the input.
      pane->submit();
      pane->recall_previous();
      recalled = pane->input()->GetValue().utf8_string();
    });
    EXPECT_EQ(history, (std::deque<std::string>{"a", "b"}));
    // The echo command's output on the console shows that the submitted line was really run.
    EXPECT_TRUE(s.wait_line("from the input line"));
    EXPECT_EQ(recalled, "echo from the input line");
    std::ifstream in(folder / "cmdhistory.log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file keeps every submitted line appended in order, including the repeated "a"; only the
    // history in memory drops repeats.
    EXPECT_EQ(all, "a\nb\na\necho from the input line\n");
  });
}

TEST(ConsolePane, CtrlCClearsTheInputAndCtrlDOnAnEmptyLineEndsTheProgram) {
  TempDir home;
  run_gui({home.path()}, [&](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    ASSERT_TRUE(s.wait_for([&] { return console_pane(s) != nullptr; }));
    // press builds a key-down event with Ctrl held and hands it straight to the input's event
    // handler, so it reaches the panel without keyboard focus or the window system.
    auto press = [&](int key) {
      s.on_gui([&] {
        wxTextCtrl* input = console_pane(s)->input();
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = key;
        event.m_controlDown = true;
        event.SetEventObject(input);
        input->GetEventHandler()->ProcessEvent(event);
      });
    };
    std::string left;
    s.on_gui([&] { console_pane(s)->input()->SetValue("half typed"); });
    press('D');
    // Checked right after press returns, because press waits for the GUI thread to handle the
    // event.
    EXPECT_FALSE(s.engine().is_shutdown()) << "Ctrl+D with text in the line does nothing";
    press('C');
    s.on_gui([&] { left = console_pane(s)->input()->GetValue().utf8_string(); });
    EXPECT_EQ(left, "");
    press('D');
    // The shutdown flag is read directly from the body thread for up to 10 seconds, rather than
    // through wait_for, which would run each check on the GUI thread.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.engine().is_shutdown() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(s.engine().is_shutdown());
  });
}

TEST(ConsolePane, ADoubleClickOnAWebAddressOpensItThroughTheDesktop) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    ASSERT_TRUE(s.wait_for([&] { return console_pane(s) != nullptr; }));
    std::vector<std::string> opened;
    s.on_gui([&] {
      // The desktop's open_url is replaced by a recorder, so no browser starts and the test can
      // count and read the addresses that would have been opened.
      wxCorv::get()->desktop().open_url = [&](const std::string& url) { opened.push_back(url); };
      console_pane(s)->flush();
      console_pane(s)->clear();
    });
    // Sent from the body thread; the flush on the GUI thread afterwards puts the text into the
    // control before it is searched.
    s.engine().console_channel().send("manual at https://corvel.example/help now");
    s.on_gui([&] { console_pane(s)->flush(); });
    // The control marks the address; a real double click on it reaches the panel.
    wxPoint target;
    s.on_gui([&] {
      wxTextCtrl* out = console_pane(s)->output();
      out->ShowPosition(out->GetValue().Find("corvel.example"));
    });
    // The view scrolls on its own time: wait until the address is inside it.
    ASSERT_TRUE(s.wait_for([&] {
      wxTextCtrl* out = console_pane(s)->output();
      wxPoint at = out->PositionToCoords(out->GetValue().Find("corvel.example"));
      // The address counts as visible only when its top is inside the client area with at least 10
      // pixels below it, room for the offset of 6 added to the click point.
      return at.y >= 0 && at.y + 10 < out->GetClientSize().y;
    }));
    s.on_gui([&] {
      wxTextCtrl* out = console_pane(s)->output();
      long at = out->GetValue().Find("corvel.example");
      ASSERT_NE(at, wxNOT_FOUND);
      // The point is moved 4 pixels right and 6 down from the start of the address so the click
      // lands inside its first characters instead of on their edge.
      target = out->ClientToScreen(out->PositionToCoords(at)) + wxPoint(4, 6);
    });
    s.on_gui([&] {
      wxUIActionSimulator sim;
      sim.MouseMove(target);
    });
    // The move and the double click are sent in two separate hops, so the event loop handles the
    // move before the click arrives.
    s.on_gui([&] {
      wxUIActionSimulator sim;
      sim.MouseDblClick();
    });
    EXPECT_TRUE(s.wait_for([&] { return !opened.empty(); }, std::chrono::seconds(5)));
    // A single click is not enough; a double click that the control reports opens the address.
    size_t before = opened.size();
    std::vector<size_t> counts;
    s.on_gui([&] {
      wxTextCtrl* out = console_pane(s)->output();
      long at = out->GetValue().Find("https://");
      // end is the position just past the address: its start plus the 27 characters of the
      // address.
      long end = at + static_cast<long>(std::string("https://corvel.example/help").size());
      // A left press and then a double click are sent as URL events over the address; counts
      // records how many opens each one caused, expected to be 0 and then 1.
      for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK}) {
        wxTextUrlEvent event(out->GetId(), wxMouseEvent(type), at, end);
        event.SetEventObject(out);
        out->GetEventHandler()->ProcessEvent(event);
        counts.push_back(opened.size() - before);
      }
    });
    EXPECT_EQ(counts, (std::vector<size_t>{0, 1}));
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), "https://corvel.example/help");
  });
}

TEST(ConsolePane, OneTickWritesAtMostItsShareInWholeLinesAndTheRestFollows) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    ASSERT_TRUE(s.wait_for([&] { return console_pane(s) != nullptr; }));
    size_t first_tick = 0;
    bool whole_lines = false;
    s.on_gui([&] {
      ConsolePanel* pane = console_pane(s);
      pane->flush();
      pane->clear();
      // Written on the GUI thread, so no tick runs in between.
      for (int i = 0; i < 1000; ++i) s.engine().console_channel().send(fmt::format("tick line {:04}", i));
      // flush_tick writes only one tick's share: some text, at most kTickChars characters, and
      // ending in a newline so no line is split between ticks.
      pane->flush_tick();
      wxString text = pane->output()->GetValue();
      first_tick = text.length();
      whole_lines = text.EndsWith("\n");
    });
    EXPECT_GT(first_tick, 0u);
    EXPECT_LE(first_tick, ConsolePanel::kTickChars);
    EXPECT_TRUE(whole_lines);
    // The remaining lines are written by later ticks of the event loop, so the last line is polled
    // for.
    EXPECT_TRUE(s.wait_for([&] { return console_pane(s)->output()->GetValue().Contains("tick line 0999"); }));
    std::string text;
    s.on_gui([&] { text = console_pane(s)->output()->GetValue().utf8_string(); });
    EXPECT_NE(text.find("tick line 0000"), std::string::npos) << "nothing lost on the way";
    EXPECT_NE(text.find("tick line 0500"), std::string::npos);
  });
}
