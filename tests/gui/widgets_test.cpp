// Common widgets, icons, the busy indicator, the status bar and the application's own services,
// with the real application under Xvfb.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/propgrid/propgrid.h>

#include <fstream>
#include <thread>

#include "gui/busy_indicator.h"
#include "gui/crash_report.h"
#include "gui/gui_harness.h"
#include "gui/icons/icons.h"
#include "gui/main_job_pump.h"
#include "gui/main_thread.h"
#include "gui/statusbarwidgets/custom_status_bar.h"
#include "gui/themes.h"
#include "gui/widgets/data_size_property.h"
#include "gui/widgets/svg_icon.h"
#include "gui/widgets/text_gauge.h"
#include "gui/wx_corv.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::gui;
using namespace corvel::testing;

namespace {

struct Pixel {
  // Channel values run 0–255. a is 255 when the image has no alpha channel.
  int r, g, b, a;
};

Pixel pixel(const wxBitmap& bitmap, int x, int y) {
  // The whole bitmap is converted for every pixel read; this is fine for the few samples taken
  // here.
  wxImage image = bitmap.ConvertToImage();
  int a = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
  return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y), a};
}

// The left half has its own fill and stroke attributes and the right half sets its fill through a
// style, and the width attribute differs from any size asked for. The test expects the given fill
// colour to replace all of these.
const char* kTwoColourSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="99">)"
    R"(<rect x="0" y="0" width="12" height="24" fill="#ff0000" stroke="#00ff00" stroke-width="3"/>)"
    R"(<rect x="12" y="0" width="12" height="24" style="fill:#0000ff"/></svg>)";

// The gauge painted into a bitmap of its size (for pixel checks).
wxBitmap grab(TextGauge* gauge) {
  wxSize size = gauge->GetClientSize();
  // draw() paints into a 24-bit memory bitmap. The bitmap is deselected from the DC before it is
  // returned, so the copy holds what was drawn.
  wxBitmap bitmap(size.x, size.y, 24);
  wxMemoryDC dc(bitmap);
  gauge->draw(dc, wxRect(size));
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

TEST(Icons, EveryShapeTakesTheFillColourAndTheRequestedSize) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    s.on_gui([] {
      // Sampling x=3 and x=20 covers both rectangles. Each must come out mostly green, the fill
      // passed as the last argument, not the colours written in the SVG.
      EmbeddedSvgIcon two(kTwoColourSvg, std::string("#ffffff"), 0.0, std::string("#00c000"));
      wxBitmap b = two.bitmap(wxSize(24, 24));
      EXPECT_EQ(b.GetWidth(), 24);
      for (int x : {3, 20}) {
        Pixel p = pixel(b, x, 12);
        EXPECT_LT(p.r, 20) << x;
        EXPECT_GT(p.g, 180) << x;
        EXPECT_LT(p.b, 20) << x;
      }
      // A copy used as a plain SvgIcon renders with the fill and size from IconRender, so the
      // centre of the 48×48 bitmap must be pure blue.
      SvgIcon from_text = two;
      IconRender render;
      render.size = wxSize(48, 48);
      render.background = wxColour(255, 255, 0);
      render.opacity = 1.0;
      render.fill = std::string("blue");
      wxBitmap big = from_text.GetBitmap(render);
      EXPECT_EQ(big.GetWidth(), 48);
      EXPECT_EQ(big.GetHeight(), 48);
      Pixel inside = pixel(big, 24, 24);
      EXPECT_EQ(inside.b, 255);
      EXPECT_LT(inside.r, 20);
    });
  });
}

TEST(Icons, TheWholeSetRendersAndTheBackgroundShowsOnlyWhereNothingIsDrawn) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    s.on_gui([] {
      auto ids = icon_ids();
      ASSERT_EQ(ids.size(), 159u);
      EXPECT_EQ(ids.front(), "icon_exit_to_app");
      EXPECT_EQ(ids.back(), "icon_table_large");
      for (auto id : ids) {
        wxBitmap b = icon(id).bitmap(wxSize(24, 24));
        wxImage image = b.ConvertToImage();
        int opaque = 0;
        for (int y = 0; y < 24; ++y)
          for (int x = 0; x < 24; ++x) opaque += image.GetAlpha(x, y) > 128;
        EXPECT_GT(opaque, 10) << id << " draws something";
        EXPECT_LT(opaque, 24 * 24) << id << " leaves its transparent background somewhere";
      }
      // A square glyph: the default fill inside, the transparent background at the corner.
      wxBitmap stop = icon("icon_stop").bitmap(wxSize(24, 24));
      Pixel middle = pixel(stop, 12, 12);
      EXPECT_EQ(middle.r, 0x33);
      EXPECT_EQ(middle.a, 255);
      // The corner is fully transparent, so the icon's background stays clear where the glyph
      // draws nothing.
      EXPECT_EQ(pixel(stop, 0, 0).a, 0);
    });
    bool threw = false;
    s.on_gui([&] {
      try {
        // An unknown id throws std::out_of_range. It is caught inside the GUI-thread lambda, and
        // only a flag is passed back to the test.
        icon("icon_none");
      } catch (const std::out_of_range&) {
        threw = true;
      }
    });
    EXPECT_TRUE(threw);
  });
}

TEST(TextGauge, ANegativeValueShowsDotsOverAnEmptyBarAndTooMuchFillsIt) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    wxFrame* frame = nullptr;
    TextGauge* gauge = nullptr;
    s.on_gui([&] {
      frame = new wxFrame(nullptr, wxID_ANY, "gauge", wxPoint(200, 200), wxSize(300, 60));
      // The gauge's range is 100, so values below 0 and above 100 show the clamping.
      gauge = new TextGauge(frame, 100);
      frame->Show();
    });
    ASSERT_TRUE(s.wait_for([&] { return gauge->IsShownOnScreen(); }));
    auto bar_pixels = [&] {
      int count = 0;
      s.on_gui([&] {
        wxImage image = grab(gauge).ConvertToImage();
        // Samples every third column of row 4 and counts exact matches of one RGB triple. A full
        // bar across the gauge gives well over 80 hits, and an empty one gives none.
        for (int x = 0; x < image.GetWidth(); x += 3)
          count += image.GetRed(x, 4) == 29 && image.GetGreen(x, 4) == 153 && image.GetBlue(x, 4) == 243;
      });
      return count;
    };
    // A negative value sets the gauge to 0 and shows "..." instead of a percentage.
    s.on_gui([&] { gauge->SetValue(-1); });
    EXPECT_EQ(gauge->text(), "...");
    EXPECT_EQ(gauge->GetValue(), 0);
    EXPECT_EQ(bar_pixels(), 0);
    // 250 is clamped to the maximum of 100 and shown as "100%".
    s.on_gui([&] { gauge->SetValue(250); });
    EXPECT_EQ(gauge->text(), "100%");
    EXPECT_EQ(gauge->GetValue(), 100);
    EXPECT_GT(bar_pixels(), 80);
    s.on_gui([&] { gauge->SetValue(40); });
    EXPECT_EQ(gauge->text(), "40%");
    s.screenshot(frame, "text_gauge");
    s.on_gui([&] { frame->Destroy(); });
  });
}

TEST(DataSizeProperty, ShowsUnitsAndReadsOnlyPlainIntegers) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    s.on_gui([] {
      auto* frame = new wxFrame(nullptr, wxID_ANY, "grid");
      auto* grid = new wxPropertyGrid(frame);
      auto* p = grid->Append(new DataSizeProperty("Size", "size", 1536));
      // 1536 bytes is 1536/1024 = 1.5 KiB. In the next step, 1000 is below 1024, so it stays in
      // bytes with a thousands separator.
      EXPECT_EQ(p->GetValueAsString().utf8_string(), "1.5 KiB");
      p->SetValue(wxVariant(wxLongLong(1000)));
      EXPECT_EQ(p->GetValueAsString().utf8_string(), "1,000 B");
      wxVariant v = p->GetValue();
      // Only a plain integer converts back. The formatted text the property itself shows is
      // rejected, and "2048" is stored as 2048.
      EXPECT_FALSE(p->StringToValue(v, "1.5 KiB"));
      EXPECT_TRUE(p->StringToValue(v, "2048"));
      EXPECT_EQ(v.GetLongLong(), 2048);
      frame->Destroy();
    });
  });
}

TEST(StatusBar, AWidgetInSlot2FollowsTheFixedFieldOnResize) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    wxFrame* frame = nullptr;
    CustomStatusBar* bar = nullptr;
    CustomStatusWidget* widget = nullptr;
    s.on_gui([&] {
      frame = new wxFrame(nullptr, wxID_ANY, "status", wxPoint(100, 100), wxSize(400, 200));
      // Field widths {-2, -1, 100}: the negative widths share the free space 2:1, and field 2 is a
      // fixed 100 pixels at the right end.
      bar = new CustomStatusBar(frame, s.root(), 3, {-2, -1, 100});
      frame->SetStatusBar(bar);
      widget = new CustomStatusWidget(frame);
      bar->AddWidget(2, widget);
      frame->Show();
    });
    auto follows = [&] {
      wxRect field;
      bar->GetFieldRect(2, field);
      wxRect w = widget->GetRect();
      // The widget must lie inside field 2, be at most 4 pixels narrower than it, and sit in the
      // right half of the bar.
      return field.Contains(w) && w.width >= field.width - 4 && w.x > bar->GetSize().x / 2;
    };
    EXPECT_TRUE(s.wait_for(follows));
    // After widening the frame, the widget must move with the field again.
    s.on_gui([&] { frame->SetSize(700, 200); });
    EXPECT_TRUE(s.wait_for(follows));
    s.on_gui([&] { frame->Destroy(); });
  });
}

TEST(BusyIndicator, StartReplacesTheFrameKeepsLinesAndEndCloses) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    // The indicator is fetched on the GUI thread once, and the reference is then used from the
    // test thread.
    BusyIndicator& busy = *[&] {
      BusyIndicator* b = nullptr;
      s.on_gui([&] { b = &wxCorv::get()->busy(); });
      return b;
    }();
    auto busy_frames = [&] {
      // A busy frame is recognised as a shown, stay-on-top top-level window. Exactly one such
      // window means a start replaced the old frame rather than adding a second.
      int n = 0;
      for (auto* w : wxTopLevelWindows)
        if (w->HasFlag(wxSTAY_ON_TOP) && w->IsShown()) ++n;
      return n;
    };
    busy.start({{"msg", Value("one\ntwo\nthree")}, {"fontsize", Value("big")}});
    EXPECT_TRUE(s.wait_for([&] { return busy_frames() == 1; }));
    // "big" is not a usable size, so the indicator uses 14.
    EXPECT_EQ(busy.font_size(), 14) << "an unreadable font size falls back to 14";
    // From another thread, as a programming job would.
    std::thread([&] { busy.start({{"msg", Value("four")}, {"keep", Value(int64_t{1})}}); }).join();
    EXPECT_TRUE(s.wait_for([&] { return busy_frames() == 1; }));
    EXPECT_EQ(busy.message(), "one\nfour");
    wxWindow* frame = nullptr;
    s.on_gui([&] {
      for (auto* w : wxTopLevelWindows)
        if (w->HasFlag(wxSTAY_ON_TOP)) frame = w;
    });
    ASSERT_TRUE(frame);
    s.screenshot(frame, "busy_indicator");
    // shown() is false as soon as end() returns, but the window itself is waited for because it
    // closes later.
    busy.end();
    EXPECT_FALSE(busy.shown());
    EXPECT_TRUE(s.wait_for([&] { return busy_frames() == 0; }));
  });
}

TEST(Application, ThemesLanguageAndThePumpGoingIdle) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    auto themes = std::dynamic_pointer_cast<Themes>(s.engine().active_service("themes"));
    ASSERT_TRUE(themes);
    // The theme starts as "system", and an unknown name such as "neon" leaves it unchanged.
    EXPECT_EQ(themes->theme(), "system");
    // console_bg depends on whether the system theme is dark. An unknown key gives nullopt.
    EXPECT_EQ(themes->get("console_bg"), themes->dark() ? "DARK SLATE GREY" : "WHITE");
    EXPECT_EQ(themes->get("no_such_property"), std::nullopt);
    themes->set_theme("neon");
    EXPECT_EQ(themes->theme(), "system");

    std::atomic<int> languages{0};
    auto languages_conn = s.root().listen(language_signal, nullptr,
                              [&](const std::string&, int64_t n, const std::string& code, const std::string&, int64_t) {
                                EXPECT_EQ(n, 0);
                                EXPECT_EQ(code, "en");
                                ++languages;
                              });
    // Only the call with index 0 is expected to reach the listener, with code "en". The listener
    // checks this for every call it gets, and the count must settle at 1.
    s.on_gui([] { wxCorv::get()->update_language(7); });
    s.on_gui([] { wxCorv::get()->update_language(0); });
    EXPECT_TRUE(s.wait_for([&] { return languages.load() == 1; }));
    languages_conn.disconnect();

    // A signal sent from this thread is delivered on the GUI thread; afterwards the pump idles again.
    std::atomic<bool> on_gui_thread{false};
    const SignalType<int64_t> ping{"test;ping"};
    auto ping_conn = s.root().listen(ping, nullptr, [&](const std::string&, int64_t) { on_gui_thread = in_gui_thread(); });
    // From an idle pump: the signal itself must restart it.
    ASSERT_TRUE(s.wait_for([] { return !wxCorv::get()->pump().ticking(); }, std::chrono::seconds(3)));
    // Emitted from the test thread, the listener must still run on the GUI thread.
    s.root().emit(ping, int64_t{1});
    EXPECT_TRUE(s.wait_for([&] { return on_gui_thread.load(); }));
    EXPECT_TRUE(s.wait_for([] { return !wxCorv::get()->pump().ticking(); }, std::chrono::seconds(3)))
        << "the 2 ms timer stops when nothing is queued";
    ping_conn.disconnect();
  });
}

TEST(CrashHandler, AFailingJobWritesTheReportAndTheProgramGoesOn) {
  TempDir home;
  auto before = std::filesystem::current_path();
  // The working directory is moved into the temporary home because the reports are looked for
  // there. It is restored after run_gui returns.
  std::filesystem::current_path(home.path());
  run_gui({home.path()}, [&](GuiSession& s) {
    // A main-thread job (run by the GUI thread's pump) and a deferred call, both failing.
    s.engine().add_job([] { throw std::runtime_error("job went wrong"); }, "failing", 0.0, 1, JobThread::Main);
    call_in_main_thread([] { throw std::logic_error("call went wrong"); });
    auto reports = [&] {
      std::string all;
      for (const auto& e : std::filesystem::directory_iterator(home.path())) {
        std::string name = e.path().filename().string();
        if (!name.starts_with("corv-")) continue;
        // Every report name must have the same length as "corv-" plus a 14-digit stamp and ".txt".
        EXPECT_EQ(name.size(), std::string("corv-20240101120000.txt").size()) << name;
        std::ifstream in(e.path());
        all += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
      return all;
    };
    // Reports from every corv- file are joined, and the wait ends once both exception messages are
    // present.
    EXPECT_TRUE(s.wait_for([&] {
      std::string text = reports();
      return text.find("job went wrong") != std::string::npos && text.find("call went wrong") != std::string::npos;
    }));
    std::string text = reports();
    EXPECT_TRUE(text.starts_with(fmt::format("Corvel crash log. Version {} on Linux: ", s.engine().version()))) << text;
    // Each report names the exception type and message, and after "Caught in:" the place it was
    // caught: a job, or call_in_main_thread.
    EXPECT_NE(text.find("Exception std::runtime_error: job went wrong\nCaught in: job "), std::string::npos) << text;
    EXPECT_NE(text.find("Exception std::logic_error: call went wrong\nCaught in: call_in_main_thread"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Thread: "), std::string::npos);
    EXPECT_NE(text.find("Stack of the catching thread"), std::string::npos);
    // The GUI goes on.
    s.line("window open Notes");
    EXPECT_TRUE(s.wait_line("window opened: Notes"));
  });
  std::filesystem::current_path(before);
}
