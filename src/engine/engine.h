#pragma once
// Engine: the kernel's central object. It is the settings store, the registry, the signal hub,
// the scheduler, the channel table, the console and the context map, and it moves itself, its
// linked objects and the plug-ins through the lifecycle stages.
#include <any>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/channel.h"
#include "engine/choices.h"
#include "engine/clock.h"
#include "engine/command.h"
#include "engine/context.h"
#include "engine/lifecycle.h"
#include "engine/lookup_listeners.h"
#include "engine/module.h"
#include "engine/plugin.h"
#include "engine/registry.h"
#include "engine/scheduler.h"
#include "engine/service.h"
#include "engine/signals.h"
#include "engine/thread_registry.h"

namespace spdlog {
class logger;
}

namespace corvel {

class Settings;
class StdinReader;
struct SettingsWrite;
class RunStats;

// When the profile file is written: on request (the flush command) or at final shutdown.
enum class ProfileSave { OnRequest, AtShutdown };

// The kernel's version, set by the build (CORVEL_ENGINE_VERSION in the top CMakeLists.txt).
extern const char* const ENGINE_VERSION;

// The parsed command line as the engine and the plug-ins read it.
struct EngineArgs {
  bool console = false;
  bool no_gui = false;
  bool gui_suppress = false;
  bool verbose = false;
  bool disable_ansi = false;
  bool no_plugins = false;
  bool skip_settings = false;
  std::vector<std::optional<std::string>> execute;
  std::vector<std::string> batch;  // lines of the -b file, read when the command line was parsed
  std::vector<std::optional<std::pair<std::string, std::string>>> set;
  std::optional<std::string> profile;
  std::optional<std::string> language;
};

struct EngineConfig {
  std::string name = "Corvel";
  std::string version = "0.3.0";
  std::string profile = "Corvel";
  EngineArgs args;
  bool ansi = true;
  bool ignore_settings = false;
  bool restarted = false;
  // Profile file; defaults to <user config folder>/<name>/<profile>.cfg.
  std::optional<std::filesystem::path> settings_file;
  // Time source for jobs; defaults to the steady clock.
  const Clock* clock = nullptr;
  RunStats* stats = nullptr;
  // Standard streams of the console loop and the default prompts (tests substitute them).
  std::FILE* in = stdin;
  std::FILE* out = stdout;
};

class Engine : public LifecycleObject {
public:
  explicit Engine(EngineConfig config);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::string& name() const { return m_config.name; }
  const std::string& version() const { return m_config.version; }
  const EngineArgs& args() const { return m_config.args; }
  const EngineConfig& config() const { return m_config; }
  spdlog::logger& log() const { return *m_log; }
  std::string lifecycle_name() const override { return "Engine"; }

  // ---- run ----
  // partial: up to Postmain; otherwise to Shutdown.
  void run(bool partial);
  bool is_shutdown() const { return m_shutdown.load(); }
  bool booted() const { return m_booted.load(); }
  bool restarted() const { return m_config.restarted; }
  bool restart_requested() const { return m_restart; }
  void set_quit() { m_quit = true; }
  // The quit and shutdown commands: sets the flag and moves the engine to Shutdown (once).
  void request_shutdown();
  // Blocks until the engine has shut down (scheduler thread ended).
  void wait_until_finished();

  // ---- settings ----
  Settings& settings();
  // Writes the store to the profile file and tells the user what they must know, on the console
  // channel and, at shutdown, in the log: a failed write in red with its reason (at shutdown only
  // when changes are lost by it), and where the original of a profile that was not fully
  // understood has been kept. True when the file was written.
  bool save_profile(ProfileSave when);
  // ---- contexts ----
  Context& root();
  ContextPtr root_ptr();
  ContextPtr get_context(const std::string& path);
  void register_as_context(const ContextPtr& context);
  std::vector<std::pair<std::string, ContextPtr>> contexts() const;
  bool has_context(const std::string& path) const;
  void remove_context(const std::string& path);

  // ---- registry ----
  void register_object(const std::string& path, RegistryObjectPtr object);
  void unregister_object(const std::string& path);
  RegistryObjectPtr lookup(const std::string& path) const;
  template <class T>
  std::shared_ptr<T> lookup_as(const std::string& path) const {
    return std::dynamic_pointer_cast<T>(lookup(path));
  }
  // Matches of the pattern at the start of each path: active services first, then the engine.
  Matches find(const std::string& pattern) const;
  std::vector<std::string> match(const std::string& pattern, bool suffix = false) const;
  bool has_feature(const std::vector<std::string>& names) const;
  void set_feature(const std::string& name);
  Registry& registry() { return m_registry; }
  void lookup_change(const std::string& path);
  void lookup_changes(const std::vector<std::string>& paths);
  void add_lookup(const std::string& pattern, Listeners::LookupHandler handler, Owner owner);
  void remove_lookups(Owner owner);
  // One run of the lookup clean job (normally run by the job).
  void process_lookups();

  // ---- signals ----
  SignalHub& signals() { return m_signals; }
  template <class... Args, class... Given>
  void emit(const SignalType<Args...>& sig, const std::string& origin, Given&&... values) {
    m_signals.emit(sig, origin, std::forward<Given>(values)...);
  }
  template <class... Args, class F>
  [[nodiscard]] SignalConnection listen(const SignalType<Args...>& sig, Owner owner, F&& fn) {
    return m_signals.listen(sig, owner, std::forward<F>(fn));
  }

  // ---- jobs and threads ----
  Scheduler& scheduler() { return m_scheduler; }
  const Clock& clock() const { return *m_clock; }
  JobPtr schedule(JobPtr job) { return m_scheduler.schedule(std::move(job)); }
  JobPtr unschedule(const JobPtr& job) { return m_scheduler.unschedule(job); }
  JobPtr add_job(Job::Process process, std::optional<std::string> name, double interval = 1.0,
                 std::optional<int64_t> times = std::nullopt, JobThread thread = JobThread::Default,
                 Job::Predicate predicate = {});
  JobPtr set_timer(const std::string& command, std::optional<std::string> name, int64_t times = 1,
                   double interval = 1.0, JobThread thread = JobThread::Default);
  // The hop to the main thread. The default dispatch hands fn to the next main-jobs pass (run by
  // the scheduler thread while no GUI exists); the GUI installs one that posts to its event loop
  // (wx's CallAfter). An empty function restores the default.
  void set_main_dispatch(std::function<void(std::function<void()>)> dispatch);
  // Runs fn on the main thread, later, through the current dispatch.
  void call_in_main_thread(std::function<void()> fn);
  void scheduler_main() { m_scheduler.run_pass(JobClass::Main); }
  void scheduler_default() { m_scheduler.run_pass(JobClass::Default); }
  // Blocking work started by a command runs here, on a registered thread, never on the caller's.
  ThreadPtr threaded(std::function<void(std::stop_token)> fn, const std::string& name,
                     ThreadKind kind = ThreadKind::Waited, std::function<void(bool ok)> result = {}) {
    return m_threads.threaded(std::move(fn), name, kind, std::move(result));
  }
  std::vector<std::pair<std::string, ThreadPtr>> threads() const { return m_threads.threads(); }
  // Whether the current thread is the one that runs main-thread jobs.
  bool in_main_thread() const;

  // ---- channels ----
  ChannelPtr channel(const std::string& name, size_t buffer_size = 0,
                     std::optional<bool> timestamp = std::nullopt, bool ansi = false);
  std::vector<ChannelPtr> channels() const;
  Channel& console_channel() { return *m_console; }
  ChannelPtr console_channel_ptr() { return m_console; }
  // The standard-output printer as a channel watcher (channel print).
  WatchToken stdout_printer_token() const { return m_stdout_printer; }
  void set_stdout_printer_token(WatchToken t) { m_stdout_printer = t; }
  void print_stdout(std::string_view text);

  // ---- console ----
  std::any console(std::string_view text);
  std::any console(std::string_view text, Context& context);
  CommandBuilder console_command(std::vector<std::string> names);
  // Runs one line; used by console().
  std::any parse_line(const std::string& line, Context& context);

  // ---- plug-ins and lifecycles ----
  void add_plugin(const PluginPtr& plugin);
  const std::vector<PluginPtr>& engine_plugins() const { return m_engine_plugins; }
  const std::vector<std::pair<std::string, std::vector<PluginPtr>>>& service_plugins() const {
    return m_service_plugins;
  }
  const std::vector<std::pair<std::string, std::vector<PluginPtr>>>& module_plugins() const {
    return m_module_plugins;
  }
  void set_engine_lifecycle(EngineLifecycle end);
  void set_service_lifecycle(Service& service, ServiceLifecycle end, const HookArgs& args = {});
  void set_module_lifecycle(Module& module, ModuleLifecycle end, const HookArgs& args = {});
  void add_delegate(LifecycleObject& delegate, LifecycleObject& owner);
  void remove_delegate(LifecycleObject& delegate, LifecycleObject& owner);
  std::vector<LifecycleObject*> get_linked_objects(LifecycleObject& object) const;
  void update_linked_lifecycles(LifecycleObject& object);
  void attach_listeners(LifecycleObject& object);
  void detach_listeners(LifecycleObject& object);

  // ---- services ----
  std::vector<ServicePtr> services(const std::string& domain) const;
  ServicePtr active_service(const std::string& domain) const;
  std::vector<std::pair<std::string, ServicePtr>> services_active() const;
  std::vector<std::pair<std::string, std::vector<ServicePtr>>> services_available() const;
  void add_service(const std::string& domain, const ServicePtr& service,
                   std::optional<std::string> registered_path = std::nullopt, bool activate = false);
  void activate(const std::string& domain, const ServicePtr& service, bool assigned = false);
  void deactivate(const std::string& domain);
  void activate_service_path(const std::string& domain, const std::string& path, bool assigned = false);
  void activate_service_index(const std::string& domain, size_t index, bool assigned = false);
  void destroy_service_index(const std::string& domain, size_t index);
  void remove_service(Service& service);

  // ---- choices ----
  void register_choices(const std::string& sheet, const std::vector<ChoicePtr>& descriptors);
  void declare_choice_settings(const std::vector<ChoicePtr>& descriptors);

  // ---- translation and user interaction ----
  std::string translate(const std::string& text) const;
  void set_translation(std::function<std::string(const std::string&)> fn);
  std::function<std::optional<Value>(const Converter&, const std::string& prompt)> prompt;
  std::function<bool(const std::string& prompt, const std::string& yes, const std::string& no)> yesno;

  // ---- errors ----
  // The unhandled-error report: standard error, rate-limited per place.
  void report_unhandled(std::exception_ptr error, const std::string& where);

  // ---- files ----
  std::FILE* open_safe(const std::string& name, const char* mode);

  // Own stage hooks.
  void lifecycle_preboot() override;
  void lifecycle_boot() override;
  void lifecycle_postboot() override;
  void lifecycle_start() override;
  void lifecycle_poststart() override;
  void lifecycle_premain() override;
  void lifecycle_postmain() override;
  void lifecycle_preshutdown() override;
  void lifecycle_shutdown() override;

private:
  friend class Context;
  void report_profile_save(const SettingsWrite& result, ProfileSave when);
  void register_builtin_commands();
  void run_stdin_loop();
  // Makes the console loop look at the shutdown flag now (it sleeps until input comes otherwise).
  void wake_console_loop();
  void watch_console_with_printer(bool on);
  std::vector<std::pair<std::string, std::shared_ptr<Service>>> active_services_snapshot() const;
  void call_plugins_for_stage(EngineLifecycle stage);
  void engine_stage_object(LifecycleObject& object, EngineLifecycle stage);
  std::string domain_of(const Service& s) const;

  EngineConfig m_config;
  std::shared_ptr<spdlog::logger> m_log;
  std::unique_ptr<Settings> m_settings;
  SteadyClock m_steady_clock;
  const Clock* m_clock;
  std::atomic<bool> m_booted{false};
  std::atomic<bool> m_shutdown{false};
  std::atomic<bool> m_quit{false};
  bool m_restart = false;

  // Plug-in tables (changed on the thread that runs the stages).
  std::vector<PluginPtr> m_engine_plugins;
  std::vector<std::pair<std::string, std::vector<PluginPtr>>> m_service_plugins;
  std::vector<std::pair<std::string, std::vector<PluginPtr>>> m_module_plugins;
  std::vector<std::pair<LifecycleObject*, LifecycleObject*>> m_delegates;  // (delegate, owner)
  std::mutex m_offered_lock;  // guards m_offered
  std::vector<EngineLifecycle> m_offered;  // stages whose plug-in pass has run
  std::atomic<bool> m_finished{false};     // final shutdown done

  mutable std::mutex m_contexts_lock;  // guards m_contexts
  std::vector<std::pair<std::string, ContextPtr>> m_contexts;

  // Registry and lookups.
  Registry m_registry;
  LookupListeners m_lookups;
  JobPtr m_lookup_job;

  mutable std::mutex m_translation_lock;  // guards m_translation
  std::function<std::string(const std::string&)> m_translation;

  Scheduler m_scheduler;
  ThreadRegistry m_threads;
  ThreadPtr m_scheduler_thread;
  mutable std::mutex m_dispatch_lock;  // guards m_main_dispatch
  std::function<void(std::function<void()>)> m_main_dispatch;
  std::atomic<std::thread::id> m_main_jobs_thread{};

  SignalHub m_signals;

  mutable std::mutex m_channels_lock;  // guards m_channels
  std::vector<ChannelPtr> m_channels;
  ChannelPtr m_console;
  std::atomic<WatchToken> m_stdout_printer{0};
  WatchToken m_print_delegate = 0;
  std::mutex m_stdin_lock;          // guards m_stdin
  StdinReader* m_stdin = nullptr;  // the console loop's reader while the loop runs
  std::mutex m_console_lock;  // guards m_console_buffer
  std::string m_console_buffer;
  std::atomic<bool> m_console_suspended{false};

  std::mutex m_files_lock;  // guards m_files
  std::map<std::string, std::FILE*> m_files;

  std::mutex m_report_lock;  // guards m_report_counts
  std::map<std::string, int> m_report_counts;
};

}  // namespace corvel
