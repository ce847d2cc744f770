// The whole program with a display (under its own Xvfb) and without one: windows restored after a
// restart, the single-instance guard, quitting before the event loop and the fall-back to console
// mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/process.h"

using namespace corvel::testing;

namespace {

// The program is run under timeout so a hung run is killed after 60 seconds, and under xvfb-run
// with -a so each run gets a free display number and its own 1280x800 screen with 24-bit colour.
std::vector<std::string> with_display(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/timeout", "60", "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                   bin_path("corvel")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult run_with_display(const std::string& home, const std::vector<std::string>& args) {
  // HOME points the profile at the test's temporary folder; the outer limit of 90 seconds is
  // longer than the 60 given to timeout, so timeout ends a hung run first.
  return run_process(with_display(args), "", {{"HOME", home}, {"CORVEL_GUI_TEST", "1"}}, std::chrono::seconds(90));
}

std::string read_file(const std::string& path) {
  // A missing file gives an empty string, so the checks that search it fail and print what was
  // read.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same profile path that run_gui gives the engine as its settings file.
std::string profile(const std::string& home) { return home + "/.config/Corvel/Corvel.cfg"; }

}  // namespace

TEST(GuiProcess, WindowsOpenAtExitComeBackWithTheirStoredSize) {
  TempDir home;
  auto first = run_with_display(home.path(), {"-e", "channel print console", "-e", "window open Notes", "-e",
                                              "timer 1 1.5 quit"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // A window asked for before the event loop runs opens once the main window exists.
  size_t main_opened = first.out.find("window opened: Corv");
  ASSERT_NE(main_opened, std::string::npos) << first.out;
  // The search for the Notes line starts where the main window's line was found, so it also checks
  // that Notes opened after the main window.
  EXPECT_NE(first.out.find("window opened: Notes", main_opened), std::string::npos) << first.out;
  std::string cfg = read_file(profile(home.path()));
  ASSERT_NE(cfg.find("[window/Notes]"), std::string::npos) << cfg;
  // Shrink the stored Notes window below the floor before the restart.
  cfg = std::regex_replace(cfg, std::regex(R"((\[window/Notes\][^\[]*?)width = \d+)"), "$1width = 50");
  std::ofstream(profile(home.path())) << cfg;

  auto second = run_with_display(home.path(), {"-e", "channel print console", "-e", "timer 1 1.5 window displays",
                                               "-e", "timer 1 2.5 quit"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  std::smatch m;
  std::regex notes(R"(Window window/Notes with bounds \((-?\d+), (-?\d+), (\d+), (\d+)\) is located on display: 0)");
  ASSERT_TRUE(std::regex_search(second.out, m, notes)) << second.out;
  // m[3] is the third number of the bounds, the width: the stored 50 is raised to 100 when the
  // window opens.
  EXPECT_EQ(m[3], "100") << "a stored width of 50 opens 100 pixels wide";
  EXPECT_NE(second.out.find("Window window/Corv with bounds"), std::string::npos) << "the main window is open too";
}

TEST(GuiProcess, AWindowClosedBeforeExitStaysClosed) {
  TempDir home;
  auto first = run_with_display(home.path(), {"-e", "window open Notes", "-e", "timer 1 1 window close Notes",
                                              "-e", "timer 1 2 quit"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::string cfg = read_file(profile(home.path()));
  // open_on_start = False must appear inside the Notes section, before the next section header.
  std::regex closed(R"(\[window/Notes\][^\[]*open_on_start = False)");
  EXPECT_TRUE(std::regex_search(cfg, closed)) << cfg;
}

TEST(GuiProcess, ASecondInstanceIsRefused) {
  TempDir home;
  // The first instance lives until a timer quits it.
  std::vector<std::string> first_args = with_display({"-e", "timer 1 8 quit"});
  // The first instance runs on its own thread because run_process blocks until the process ends.
  std::thread first([&] { run_process(first_args, "", {{"HOME", home.path()}, {"CORVEL_GUI_TEST", "1"}}, std::chrono::seconds(60)); });
  // Wait for the lock file beside the profile.
  bool locked = false;
  // Up to 300 tries 50 ms apart, about 15 seconds; the error_code form of directory_iterator keeps
  // a folder that does not exist yet from throwing.
  for (int i = 0; i < 300 && !locked; ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/.config/Corvel", ec))
      if (e.path().filename().string().starts_with("Corv-")) locked = true;
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (locked) {
    auto second = run_with_display(home.path(), {"-e", "timer 1 1 quit"});
    EXPECT_NE(second.exit_code, 0);
    EXPECT_NE(second.err.find("Another instance is already running"), std::string::npos) << second.err;
  }
  // Joined before the last check and before the temporary folder is removed, so the first instance
  // has ended by then.
  first.join();
  EXPECT_TRUE(locked) << "the first instance took the lock beside the profile";
}

TEST(GuiProcess, QuitBeforeTheEventLoopOpensNoWindow) {
  TempDir home;
  auto r = run_with_display(home.path(), {"-e", "channel print console", "-e", "quit"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("window opened"), std::string::npos) << r.out;
}

TEST(GuiProcess, AConsoleRunOpensTheGuiWhenItsInputEndsWithGui) {
  TempDir home;
  // -c starts the program in console mode; the lines below are given on its standard input.
  auto argv = with_display({"-c", "-e", "channel print console"});
  // The input ends with "gui", which opens the window; the timer read earlier then ends the run.
  auto gui = run_process(argv, "echo typed\ntimer 1 1.5 quit\ngui\n",
                         {{"HOME", home.path()}, {"CORVEL_GUI_TEST", "1"}}, std::chrono::seconds(90));
  EXPECT_EQ(gui.exit_code, 0) << gui.err;
  EXPECT_NE(gui.out.find("window opened: Corv"), std::string::npos) << gui.out;
  auto quit = run_process(argv, "echo typed\nquit\n", {{"HOME", home.path()}, {"CORVEL_GUI_TEST", "1"}},
                          std::chrono::seconds(90));
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  EXPECT_EQ(quit.out.find("window opened"), std::string::npos) << quit.out;
}

TEST(GuiProcess, WithoutADisplayTheProgramSaysSoAndReadsItsInput) {
  TempDir home;
  // DISPLAY and WAYLAND_DISPLAY are emptied and no xvfb-run wraps the program, so it must report
  // the missing display and still run the input.
  auto r = run_process({bin_path("corvel")}, "echo still here\ngui\n",
                       {{"HOME", home.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("The GUI toolkit is not available (no display): going on in console mode"), std::string::npos) << r.err;
  // The console output is coloured, so the escape codes are stripped before searching it.
  std::string out = strip_ansi(r.out);
  EXPECT_NE(out.find("still here"), std::string::npos) << out;
  EXPECT_NE(out.find("The GUI toolkit (wxWidgets) is not available (no display): no GUI is possible"), std::string::npos)
      << out;
}

namespace {

// The docking state bits of a pane in the saved layout `aui` of the profile (-1: not there).
long pane_state_bits(const std::string& cfg, const std::string& pane) {
  std::smatch m;
  // The layout is the single "aui = " line of the profile, up to its end of line.
  std::regex aui(R"(\naui = ([^\n]*))");
  if (!std::regex_search(cfg, m, aui)) return -1;
  std::string layout = m[1];
  // "[^|]*?" keeps the match inside one pane's entry, since the entries are separated by "|"; the
  // pane name goes into the pattern as it is.
  std::regex entry("name=" + pane + ";[^|]*?state=(\\d+);");
  if (!std::regex_search(layout, m, entry)) return -1;
  return std::stol(m[1]);
}

}  // namespace

TEST(GuiProcess, AHiddenPaneStaysHiddenAfterARestartAndClosingTheMainWindowEndsTheProgram) {
  TempDir home;
  constexpr long hidden_bit = 1 << 1;  // the docking manager's "hidden" option
  // The program ends by closing the main window through a timer, not by quit, and must still exit
  // with 0.
  auto first = run_with_display(home.path(), {"-e", "pane hide console", "-e", "timer 1 1.5 window close Corv"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  long state = pane_state_bits(read_file(profile(home.path())), "console");
  ASSERT_GE(state, 0) << read_file(profile(home.path()));
  EXPECT_TRUE(state & hidden_bit);
  // An absent entry returns -1, whose bits include hidden_bit, so this check also requires that
  // the notes entry is present.
  EXPECT_FALSE(pane_state_bits(read_file(profile(home.path())), "notes") & hidden_bit);

  auto second = run_with_display(home.path(), {"-e", "timer 1 1.5 quit"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  state = pane_state_bits(read_file(profile(home.path())), "console");
  // The second run does not hide the pane: it is hidden only because the layout read at start is
  // applied and then saved again.
  EXPECT_TRUE(state >= 0 && (state & hidden_bit)) << "the layout read at start hid the console pane again";
}
