/*
 * Implements wxCorv, which is both the wxWidgets application and an engine module. create builds
 * it, starts the toolkit, runs OnInit's single-instance check and start_toolkit, and only then
 * records it in g_running. module_open later adds the translation paths, the stored language, the
 * built-in windows and the preference choice. run_event_loop lets the pump carry main-thread jobs
 * while OnRun lasts, sending unhandled GUI-thread errors to handle_gui_exception meanwhile. The
 * end-of-session and activation handlers quit the engine and raise the top window.
 */
#include "gui/wx_corv.h"

#include <unistd.h>
#include <wx/cshelp.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/tooltip.h>
#include <wx/translation.h>

#include <cstdio>
#include <cstdlib>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/unhandled_hook.h"
#include "engine/user_path.h"
#include "gui/busy_indicator.h"
#include "gui/crash_report.h"
#include "gui/main_job_pump.h"
#include "gui/main_thread.h"
#include "gui/main_thread_target.h"
#include "gui/widgets/svg_icon.h"
#include "gui/window_registry.h"

namespace corvel::gui {

namespace {

wxCorv* g_running = nullptr;  // GUI thread only: the application between start and clean-up

void assert_to_stderr(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg) {
  std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
               func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

}  // namespace

bool gui_test_mode() {
  // Any non-empty value turns test mode on; a variable that is set but empty leaves it off.
  const char* v = std::getenv("CORVEL_GUI_TEST");
  return v && *v;
}

const std::vector<SupportedLanguage>& supported_languages() {
  // A row's index is the stored language number, so 0 is English.
  static const std::vector<SupportedLanguage> table = {{"en", "English", wxLANGUAGE_ENGLISH}};
  return table;
}

wxCorv::wxCorv(Context& context, const std::string& path) : Module(context, path, path) {}

wxCorv::~wxCorv() {
  // The global is cleared only if it still points at this object.
  if (g_running == this) g_running = nullptr;
}

wxCorv* wxCorv::get() { return g_running; }

std::shared_ptr<wxCorv> wxCorv::create(Context& context, const std::string& path) {
  auto* app = new wxCorv(context, path);
  wxApp::SetInstance(app);
  if (gui_test_mode()) {
    // SetActiveTarget returns the previous log target, which is deleted here.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(assert_to_stderr);
  }
  // Static storage keeps argc and argv valid after create returns.
  static int argc = 1;
  static char arg0[] = "corvel";
  static char* argv[] = {arg0, nullptr};
  // On failure the toolkit deletes the application itself.
  if (!wxEntryStart(argc, argv)) throw EngineError("The GUI toolkit could not start (no display?)");
  // CallOnInit runs OnInit, whose only false result is another running instance. The process then
  // exits with status 3 and no toolkit clean-up.
  if (!app->CallOnInit()) {
    std::fputs("Another instance is already running\n", stderr);
    std::fflush(stderr);
    std::exit(3);
  }
  app->start_toolkit();
  // This is set only after start-up is complete, so get() returns nullptr until then.
  g_running = app;
  // The toolkit deletes the application in wxEntryCleanup; the engine's reference must not.
  return std::shared_ptr<wxCorv>(app, [](wxCorv*) {});
}

bool wxCorv::OnInit() {
  Context& root = context();
  // The user id is part of the name, so each user has a separate lock.
  m_instance_name = "Corv-" + std::to_string(getuid());
  bool single = root.setting<bool>("single_instance_only", true);
  // After a restart, or with single_instance_only off, no guard is created.
  if (context().engine().restarted() || !single) return true;
  // The lock lives beside the profile, so the guard is per user.
  auto folder = get_user_path(context().engine().name(), true);
  m_checker = std::make_unique<wxSingleInstanceChecker>();
  // If the checker cannot be created, start-up goes on without a guard.
  if (!m_checker->Create(m_instance_name, wxString::FromUTF8(folder.string()))) return true;
  if (m_checker->IsAnotherRunning()) {
    // In test mode the refusal shows no modal box.
    if (!gui_test_mode()) wxMessageBox("Another instance is already running", "ERRROR", wxOK | wxICON_ERROR);
    return false;
  }
  return true;
}

void wxCorv::start_toolkit() {
  Context& root = context();
  Engine& engine = root.engine();
  set_crash_report_identity(engine.name(), engine.version());
  set_main_thread_target(this);
  // Only Windows asks processes to declare themselves DPI-aware; the setting is read everywhere so
  // that it is kept in the profile.
  root.setting<bool>("high_dpi", true);
  m_pump = std::make_unique<MainJobPump>(engine);
  m_busy = std::make_unique<BusyIndicator>();
#if wxCHECK_VERSION(3, 1, 3)
  m_dark = wxSystemSettings::GetAppearance().IsDark();
#else
  wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  // Weighted luma below one half counts as dark. White (255,255,255) gives 1.0, while (30,30,30)
  // gives about 0.12.
  m_dark = (0.299 * bg.Red() + 0.587 * bg.Green() + 0.114 * bg.Blue()) / 255.0 < 0.5;
#endif
  if (m_dark) swap_icon_defaults();
  Bind(wxEVT_END_SESSION, &wxCorv::on_end_session, this);
  Bind(wxEVT_ACTIVATE_APP, &wxCorv::on_activate_app, this);
  // Set returns the previous help provider, which is deleted.
  delete wxHelpProvider::Set(new wxSimpleHelpProvider);
  // Both times are in milliseconds: by default tips hide after 10 s and appear after 100 ms.
  wxToolTip::SetAutoPop(root.setting<int64_t>("tooltip_autopop", 10000));
  wxToolTip::SetDelay(root.setting<int64_t>("tooltip_delay", 100));
  wxToolTip::SetReshow(0);
}

bool wxCorv::OnExceptionInMainLoop() {
  handle_gui_exception(std::current_exception(), "event loop");
  // Returning true keeps the event loop running after the error is reported.
  return true;
}

void wxCorv::OnUnhandledException() { handle_gui_exception(std::current_exception(), "event handler"); }

void wxCorv::module_open(const HookArgs&) {
  Context& root = context();
  Engine& engine = root.engine();
  // Catalogues are searched under "locale" relative to the working directory and under "locale"
  // beside the executable.
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix("locale");
  wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(exe.GetPath() + wxFILE_SEP_PATH + "locale");
  engine.set_translation([](const std::string& text) {
    return wxGetTranslation(wxString::FromUTF8(text)).utf8_string();
  });
  int64_t language = root.setting<int64_t>("language", 0);
  // The stored number 0 leaves the locale as it is, with no switch.
  if (language != 0) update_language(language);
  register_builtin_windows(root);
  root.setting<bool>("developer_mode", false);
  engine.register_choices("preferences", {choice(&root, "single_instance_only")
                                               .boolean(true)
                                               .label("Single Instance")
                                               .tip("Allow only a single instance of Corv running at a time")
                                               .page("Start")});
}

void wxCorv::update_language(int64_t number) {
  const auto& table = supported_languages();
  // Numbers outside the table are ignored; with one row, both -1 and 1 change nothing.
  if (number < 0 || static_cast<size_t>(number) >= table.size()) return;
  const auto& row = table[static_cast<size_t>(number)];
  // The attribute is stored before the locale is tried, so it holds even when Init fails.
  context().set_attr("language", Value(number));
  // The old locale is destroyed before the new one is created.
  m_locale.reset();
  auto locale = std::make_unique<wxLocale>();
  bool usable;
  {
    wxLogNull quiet;  // a missing system locale is no error worth a box
    usable = locale->Init(row.wx_language, wxLOCALE_DONT_LOAD_DEFAULT);
  }
#ifdef __linux__
  // On Linux the locale and catalogue are kept even when Init reports failure.
  usable = true;
#endif
  if (usable) {
    locale->AddCatalog("corv");
    m_locale = std::move(locale);
  }
  // The signal is emitted whether or not the new locale was kept.
  context().emit(language_signal, number, row.code, row.name, static_cast<int64_t>(row.wx_language));
}

void wxCorv::set_tool_tips(bool enabled) {
  // The stored attribute holds the opposite of enabled.
  context().set_attr("disable_tool_tips", Value(!enabled));
  wxToolTip::Enable(enabled);
}

void wxCorv::run_event_loop() {
  // Jobs and listeners that fail on the GUI thread are caught by the kernel, which reports them on
  // standard error; while the GUI runs they leave a crash report as well.
  set_unhandled_error_hook([](std::exception_ptr error, const std::string& where) {
    // Errors raised off the GUI thread are left alone by this hook.
    if (in_gui_thread()) handle_gui_exception(error, where);
  });
  // The pump carries main-thread jobs only while OnRun runs; afterwards they go back and the hook
  // is cleared.
  m_pump->take_over();
  OnRun();
  m_pump->give_back();
  set_unhandled_error_hook({});
}

void wxCorv::end_event_loop() {
  // Without an active loop nothing happens.
  if (wxEventLoopBase::GetActive()) ExitMainLoop();
}

void wxCorv::send_quit() {
  try {
    // The quit command is sent only while the engine is not yet shut down.
    if (!context().engine().is_shutdown()) context()("quit\n");
  } catch (const std::exception&) {
    // The context is already gone: the program is ending anyway.
  }
}

void wxCorv::on_end_session(wxCloseEvent& event) {
  send_quit();
  // Skip lets the toolkit's own end-of-session handling go on.
  event.Skip();
}

void wxCorv::on_activate_app(wxActivateEvent& event) {
  if (event.GetActive())
    if (auto* top = GetTopWindow()) top->Raise();
  // Skip lets other handlers see activation changes as well.
  event.Skip();
}

}  // namespace corvel::gui
