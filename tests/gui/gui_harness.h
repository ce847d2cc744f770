#pragma once
// Drives the real application object in-process: an engine with the GUI plug-in runs on the main
// thread through its Mainloop stage (the toolkit's event loop), while the test body runs on a
// thread of its own, like a script typing commands. The body reaches toolkit objects only through
// on_gui(), which hops to the GUI thread and waits. The session ends with "quit".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"

class wxWindow;

namespace corvel::testing {

class GuiSession {
public:
  explicit GuiSession(Engine& engine);
  ~GuiSession();

  Engine& engine() { return m_engine; }
  Context& root() { return m_engine.root(); }
  // Runs a console line on the body's thread (the window commands hop to the GUI thread).
  void line(const std::string& text);
  // Runs `fn` on the GUI thread and waits for it.
  void on_gui(std::function<void()> fn);
  // Polls `pred` on the GUI thread until it holds or `timeout` passes.
  bool wait_for(std::function<bool()> pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the console printed this line (time stamp and colours removed).
  bool wait_line(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<std::string> lines() const;
  bool has_line(const std::string& text) const;
  // Writes a picture of the window (GUI thread) to the test output folder as <name>.png.
  std::filesystem::path screenshot(wxWindow* window, const std::string& name);

private:
  Engine& m_engine;
  mutable std::mutex m_lock;  // guards m_lines
  std::vector<std::string> m_lines;
  uint64_t m_watch = 0;
};

struct GuiRunOptions {
  std::filesystem::path home;   // the profile lives here
  bool windows_save = true;
};

// Runs one engine with the GUI; `body` runs on its own thread once the event loop is up, and the
// session quits after it. Returns false when the event loop never started.
bool run_gui(const GuiRunOptions& options, const std::function<void(GuiSession&)>& body);

// Sends a control's command event (wxEVT_BUTTON, wxEVT_CHECKBOX, wxEVT_TEXT_ENTER, …) with its
// selection or check state, as the toolkit does after a user's action. GUI thread only.
void fire(wxWindow* control, int type, int selection = 0);

// The test output folder (build/test-output/gui), made when missing.
std::filesystem::path test_output_dir();

}  // namespace corvel::testing
