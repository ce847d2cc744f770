#pragma once
// wxCorv: the toolkit's application object and, at the same time, the kernel module
// 'module/wxCorv' opened on the root context. It owns the GUI thread's link to the scheduler (the
// main-job pump), the locale and translation catalogue, the single-instance guard, the tool-tip
// timing and the crash handler, and registers the tool windows when it opens.
//
// The toolkit owns the object (wxEntryCleanup deletes it); the engine holds it through a
// shared_ptr that does not delete, so the plug-in cleans the toolkit up only after the engine has
// let go of its modules.
#include <wx/app.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/module.h"
#include "engine/signals.h"
#include "gui/desktop.h"

class wxLocale;
class wxSingleInstanceChecker;
class wxWindow;

namespace corvel::gui {

class MainJobPump;
class BusyIndicator;

struct SupportedLanguage {
  std::string code;
  std::string name;
  int wx_language;
};
// The languages the program offers; a language number is a row index of this table.
const std::vector<SupportedLanguage>& supported_languages();

// (language number, two-letter code, display name, toolkit language identifier)
inline const SignalType<int64_t, std::string, std::string, int64_t> language_signal{"language"};

class wxCorv final : public wxApp, public Module {
public:
  // Creates the application and starts the toolkit (which calls OnInit). Throws EngineError when
  // the toolkit cannot start; a refused single-instance check ends the process with status 3.
  static std::shared_ptr<wxCorv> create(Context& context, const std::string& path);
  // The running application, or nullptr.
  static wxCorv* get();

  ~wxCorv() override;

  bool OnInit() override;
  bool OnExceptionInMainLoop() override;
  void OnUnhandledException() override;

  void module_open(const HookArgs& args) override;
  std::string kind() const override { return "wxCorv"; }

  // Switches to row `number` of supported_languages(); a row that does not exist changes nothing.
  void update_language(int64_t number);

  MainJobPump& pump() { return *m_pump; }
  BusyIndicator& busy() { return *m_busy; }
  // The browser, message boxes and choosers the GUI uses (replaceable by tests).
  Desktop& desktop() { return m_desktop; }
  // The main window once it exists; tool windows float on it.
  wxWindow* main_window() const { return m_main_window; }
  void set_main_window(wxWindow* window) { m_main_window = window; }
  bool dark() const { return m_dark; }
  const std::string& instance_name() const { return m_instance_name; }

  // Tool tips on or off everywhere, and the stored preference with them.
  void set_tool_tips(bool enabled);

  // Runs the event loop until it ends; then gives the main-thread jobs back to the scheduler.
  void run_event_loop();
  // GUI thread: makes a running event loop end after the current event.
  void end_event_loop();

private:
  wxCorv(Context& context, const std::string& path);
  void start_toolkit();
  void on_end_session(wxCloseEvent& event);
  void on_activate_app(wxActivateEvent& event);
  void send_quit();

  std::unique_ptr<MainJobPump> m_pump;
  std::unique_ptr<BusyIndicator> m_busy;
  Desktop m_desktop;
  std::unique_ptr<wxLocale> m_locale;
  std::unique_ptr<wxSingleInstanceChecker> m_checker;
  std::string m_instance_name;
  wxWindow* m_main_window = nullptr;
  bool m_dark = false;
};

// Whether the GUI runs under the test harness (CORVEL_GUI_TEST set): the toolkit's log and failed
// assertions then go to standard error instead of modal boxes.
bool gui_test_mode();

}  // namespace corvel::gui
