#include "gui/gui_harness.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/window.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "gui/gui_plugin.h"
#include "gui/main_thread.h"
#include "gui/wx_corv.h"

namespace corvel::testing {

namespace {

std::string clean(std::string_view text) {
  static const std::regex ansi("\x1b\\[[0-9;]*m");
  static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d{6}\] ?)");
  std::string s = std::regex_replace(std::regex_replace(std::string(text), ansi, ""), stamp, "");
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Starts the body when the engine reaches Mainloop (called before the GUI plug-in enters its loop,
// as later plug-ins are called first).
class BodyPlugin final : public Plugin {
public:
  explicit BodyPlugin(std::function<void(Engine&)> start) : m_start(std::move(start)) {}
  std::string name() const override { return "gui test body"; }
  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    if (stage == EngineLifecycle::Mainloop) m_start(engine);
  }

private:
  std::function<void(Engine&)> m_start;
};

}  // namespace

std::filesystem::path test_output_dir() {
  std::filesystem::path dir = std::filesystem::path(CORVEL_TEST_OUTPUT_DIR) / "gui";
  std::filesystem::create_directories(dir);
  return dir;
}

GuiSession::GuiSession(Engine& engine) : m_engine(engine) {
  m_watch = engine.console_channel().watch([this](std::string_view text) {
    std::lock_guard g(m_lock);
    size_t start = 0;
    std::string all(text);
    while (start <= all.size()) {
      size_t end = all.find('\n', start);
      m_lines.push_back(clean(all.substr(start, end == std::string::npos ? std::string::npos : end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  });
}

GuiSession::~GuiSession() {
  try {
    m_engine.console_channel().unwatch(m_watch);
  } catch (...) {
  }
}

void GuiSession::line(const std::string& text) { root()(text + "\n"); }

void GuiSession::on_gui(std::function<void()> fn) { gui::call_in_main_thread_and_wait(std::move(fn)); }

bool GuiSession::wait_for(std::function<bool()> pred, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    bool ok = false;
    on_gui([&] { ok = pred(); });
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool GuiSession::wait_line(const std::string& text, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (has_line(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> GuiSession::lines() const {
  std::lock_guard g(m_lock);
  return m_lines;
}

bool GuiSession::has_line(const std::string& text) const {
  std::lock_guard g(m_lock);
  for (const auto& l : m_lines)
    if (l == text) return true;
  return false;
}

std::filesystem::path GuiSession::screenshot(wxWindow* window, const std::string& name) {
  std::filesystem::path file = test_output_dir() / (name + ".png");
  // The picture is taken from the screen, and without a window manager windows overlap where they
  // opened: every other top-level window but the main one (the background) is hidden meanwhile,
  // so none covers this one.
  std::vector<wxWindow*> hidden;
  on_gui([&] {
    wxWindow* top = wxGetTopLevelParent(window);
    wxWindow* main = gui::wxCorv::get() ? gui::wxCorv::get()->main_window() : nullptr;
    for (wxWindow* other : wxTopLevelWindows)
      if (other != top && other != main && other->IsShown()) {
        other->Hide();
        hidden.push_back(other);
      }
    window->Raise();
    window->Refresh();
  });
  // Give the server time to draw the window (this waits for pixels, not for an outcome).
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  on_gui([&] {
    window->Update();
    // The whole screen, then the window's part: the screen's blit ignores a source offset on GTK 3.
    wxScreenDC screen;
    wxSize all = screen.GetSize();
    wxBitmap whole(all.x, all.y, 24);
    wxMemoryDC memory(whole);
    memory.Blit(0, 0, all.x, all.y, &screen, 0, 0);
    memory.SelectObject(wxNullBitmap);
    wxBitmap bitmap = whole.GetSubBitmap(window->GetScreenRect().Intersect(wxRect(all)));
    bitmap.SaveFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG);
    for (wxWindow* other : hidden) other->Show();
  });
  return file;
}

bool run_gui(const GuiRunOptions& options, const std::function<void(GuiSession&)>& body) {
  setenv("HOME", options.home.c_str(), 1);
  setenv("CORVEL_GUI_TEST", "1", 1);
  EngineConfig config;
  config.settings_file = options.home / ".config" / "Corvel" / "Corvel.cfg";
  Engine engine(std::move(config));
  if (!options.windows_save) engine.root().set_attr("windows_save", Value(false));
  bool started = false;
  std::thread runner;
  engine.add_plugin(gui::make_gui_plugin());
  engine.add_plugin(std::make_shared<BodyPlugin>([&](Engine& e) {
    runner = std::thread([&] {
      // The first hop waits for the event loop.
      gui::call_in_main_thread_and_wait(
          [&] {
            wxInitAllImageHandlers();
            started = true;
          },
          std::chrono::seconds(30));
      if (started) {
        GuiSession session(e);
        body(session);
      }
      e.root()("quit\n");
    });
  }));
  engine.run(true);
  if (runner.joinable()) runner.join();
  // A session whose body never ran checked nothing: that is a failure, not a pass.
  if (!started) ADD_FAILURE() << "the GUI's event loop never started (no display?)";
  return started;
}

void fire(wxWindow* control, int type, int selection) {
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  event.SetInt(selection);
  control->GetEventHandler()->ProcessEvent(event);
}

}  // namespace corvel::testing
