/*
 * Builds the engine's shared runtime: logger, clock, scheduler, thread pool and signal hub. The
 * scheduler, thread pool and signal hub all send uncaught exceptions to report_unhandled. The
 * constructor opens the settings store, registers the console channel, installs stdin prompts and
 * creates the root context. Contexts (a path-keyed vector), channels (by name), open files,
 * translation and error counts each sit behind their own mutex. Profile saves are reported to the
 * console and the log. Unhandled errors are rate-limited per place and passed on to one hook
 * shared by the whole process.
 */
#include "engine/engine.h"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <iostream>

#include "engine/errors.h"
#include "engine/run_stats.h"
#include "engine/settings.h"
#include "engine/text.h"
#include "engine/unhandled_hook.h"
#include "engine/user_path.h"

namespace corvel {

const char* const ENGINE_VERSION = CORVEL_ENGINE_VERSION;

namespace {

// Writes "LEVEL:logger:message" lines to standard error and never throws. One record is one
// line, and nothing in it (a peer's text, a file's) reaches the terminal unescaped.
class LevelNameSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
    auto level = static_cast<size_t>(msg.level);
    // Any level index of 7 or more is printed as "OFF". The payload goes through escape_control,
    // and each record is written with one fwrite.
    std::string line = fmt::format("{}:{}:{}\n", names[level < 7 ? level : 6],
                                   std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                   escape_control(std::string_view(msg.payload.data(), msg.payload.size())));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

std::shared_ptr<spdlog::logger> make_logger(bool verbose) {
  // Reuses a logger already registered under this name and only updates its level, since spdlog's
  // register_logger throws on a duplicate name.
  auto existing = spdlog::get("corv.engine");
  if (existing) {
    existing->set_level(verbose ? spdlog::level::debug : spdlog::level::info);
    return existing;
  }
  auto logger = std::make_shared<spdlog::logger>("corv.engine", std::make_shared<LevelNameSink>());
  logger->set_level(verbose ? spdlog::level::debug : spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

// Lives as a function-local static, so every Engine in the process shares the same hook.
struct UnhandledHookSlot {
  std::mutex lock;  // guards hook
  UnhandledErrorHook hook;
};

UnhandledHookSlot& unhandled_hook_slot() {
  static UnhandledHookSlot slot;
  return slot;
}

}  // namespace

void set_unhandled_error_hook(UnhandledErrorHook hook) {
  auto& slot = unhandled_hook_slot();
  std::lock_guard lock(slot.lock);
  // Storing an empty hook turns forwarding off; report_unhandled checks for an empty hook.
  slot.hook = std::move(hook);
}

Engine::Engine(EngineConfig config)
    : m_config(std::move(config)),
      m_log(make_logger(m_config.args.verbose)),
      m_clock(m_config.clock ? m_config.clock : &m_steady_clock),
      m_scheduler(
          *m_clock, [this](std::exception_ptr e, const std::string& where) { report_unhandled(e, where); },
          [this](const std::string& text) { print_stdout(text + "\n"); }),
      m_threads([this] { return channel("threads"); },
                [this](std::exception_ptr e, const std::string& where) { report_unhandled(e, where); }),
      m_signals([this](std::exception_ptr e, const std::string& where) { report_unhandled(e, where); },
                [this](const std::string& line) { m_log->error("{}", line); }) {
  // Uses the configured file if there is one, otherwise "<profile>.cfg" in the user path; profile
  // "default" gives ".../default.cfg".
  auto file = m_config.settings_file
                  ? *m_config.settings_file
                  : get_user_path(m_config.name) / (m_config.profile + ".cfg");
  m_settings = std::make_unique<Settings>(file, m_config.ignore_settings);
  // Created here for process_lookups, with a 0.3 interval, one run and the main thread, but not
  // scheduled by the constructor.
  m_lookup_job = std::make_shared<Job>("engine.lookup.clean", [this] { process_lookups(); }, 0.3, 1, JobThread::Main);
  m_translation = [](const std::string& s) { return s; };
  // Buffers 100 lines with timestamps and is added to m_channels, so channel("console") returns
  // this same object.
  m_console = std::make_shared<Channel>("console", 100, true, m_config.ansi);
  {
    std::lock_guard lock(m_channels_lock);
    m_channels.push_back(m_console);
  }
  m_signals.set_wakeup([this] { m_scheduler.wake(); });
  m_signals.set_stats(m_config.stats);
  m_scheduler.set_stats(m_config.stats);
  // Prints the text, then "?" without a newline, and reads at most 4095 characters of one line.
  // End of input, or an exception thrown by the converter, gives nullopt. Trailing CR/LF are
  // stripped before conversion.
  prompt = [this](const Converter& conv, const std::string& text) -> std::optional<Value> {
    std::fprintf(m_config.out, "%s\n?", text.c_str());
    std::fflush(m_config.out);
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, m_config.in)) return std::nullopt;
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    try {
      return conv.one ? conv.one(Value(line)) : Value(line);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  yesno = [this](const std::string& text, const std::string& yes, const std::string& no) {
    std::fprintf(m_config.out, "%s\n?(%s / %s, default=%s)\n", text.c_str(), yes.c_str(), no.c_str(), yes.c_str());
    std::fflush(m_config.out);
    char buf[4096];
    std::string answer;
    if (std::fgets(buf, sizeof buf, m_config.in)) answer = buf;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    // A blank line or end of input counts as the yes answer.
    if (answer.empty()) answer = yes;
    std::string a = to_lower(answer), y = to_lower(yes);
    // The match ignores case and also accepts a matching first letter: with yes = "Yes", both "y"
    // and "yeah" return true. Any other answer, including the no text, returns false.
    return a == y || (!a.empty() && !y.empty() && a[0] == y[0]);
  };
  // The root context exists from the start.
  get_context("/");
}

Engine::~Engine() {
  // The scheduler is set to "end" before worker threads are joined, and files are closed only
  // after that.
  m_scheduler.set_state("end");
  m_threads.join_all();  // before the members their work uses go
  std::lock_guard lock(m_files_lock);
  for (auto& [name, f] : m_files) std::fclose(f);
  m_files.clear();
}

Settings& Engine::settings() {
  // Throws EngineError when the store is null, for callers that reach it after shutdown.
  if (!m_settings) throw EngineError("the settings store is gone (engine shut down)");
  return *m_settings;
}

bool Engine::save_profile(ProfileSave when) {
  const SettingsWrite result = settings().write_configuration();
  report_profile_save(result, when);
  return static_cast<bool>(result);
}

void Engine::report_profile_save(const SettingsWrite& result, ProfileSave when) {
  const bool at_shutdown = when == ProfileSave::AtShutdown;
  // A non-empty kept_original means the old file was unreadable or held lines that were not
  // understood and was set aside. This is reported in yellow even when the save itself succeeded,
  // and logged as a warning at shutdown.
  if (!result.kept_original.empty()) {
    const std::string what =
        result.unreadable_reason.empty()
            ? fmt::format("held {} line(s) that were not understood", result.lines_not_understood)
            : fmt::format("could not be read ({})", result.unreadable_reason);
    const std::string text = fmt::format("The settings file {} {}; its original is kept as {}",
                                         result.file.string(), what, result.kept_original.string());
    m_console->send("[yellow]" + translate(text));
    if (at_shutdown) m_log->warn("{}", text);
  }
  // A successful save ends here, after any warning above.
  if (result) return;
  std::string text = fmt::format("Could not save settings to {}: {}", result.file.string(), result.reason);
  if (at_shutdown) {
    // Nothing is lost when the file already holds what the store holds.
    if (!m_settings->unsaved_changes()) {
      m_log->debug("{}", text);
      return;
    }
    text += "; the changes made since the last save are lost";
    m_log->error("{}", text);
  }
  m_console->send("[red]" + translate(text));
}

// ---- contexts ----

Context& Engine::root() { return *root_ptr(); }

ContextPtr Engine::root_ptr() { return get_context("/"); }

ContextPtr Engine::get_context(const std::string& path) {
  {
    std::lock_guard lock(m_contexts_lock);
    // Linear search; a path seen for the first time falls through to create a new context.
    for (const auto& [p, c] : m_contexts)
      if (p == path) return c;
  }
  auto ctx = std::make_shared<Context>(*this, path);
  // The lock is not held while creating the context. If another thread registered the same path in
  // the meantime, register_as_context replaces that entry with this one.
  register_as_context(ctx);
  return ctx;
}

void Engine::register_as_context(const ContextPtr& context) {
  // A new context receives every active service before it is listed, so service() works on it
  // immediately.
  for (const auto& [domain, svc] : services_active()) context->set_service(domain, svc);
  std::lock_guard lock(m_contexts_lock);
  for (auto& [p, c] : m_contexts)
    if (p == context->path()) {
      c = context;
      return;
    }
  m_contexts.emplace_back(context->path(), context);
}

std::vector<std::pair<std::string, ContextPtr>> Engine::contexts() const {
  std::lock_guard lock(m_contexts_lock);
  return m_contexts;
}

bool Engine::has_context(const std::string& path) const {
  std::lock_guard lock(m_contexts_lock);
  for (const auto& [p, c] : m_contexts)
    if (p == path) return true;
  return false;
}

void Engine::remove_context(const std::string& path) {
  std::lock_guard lock(m_contexts_lock);
  // Only removes the list entry; any shared_ptr holders keep the context alive.
  std::erase_if(m_contexts, [&](const auto& e) { return e.first == path; });
}

// ---- channels ----

ChannelPtr Engine::channel(const std::string& name, size_t buffer_size, std::optional<bool> timestamp, bool ansi) {
  std::lock_guard lock(m_channels_lock);
  for (const auto& c : m_channels) {
    if (c->name() == name) {
      // For an existing channel only the timestamp may change; buffer_size and ansi are ignored.
      if (timestamp) c->set_timestamp(*timestamp);
      return c;
    }
  }
  auto c = std::make_shared<Channel>(name, buffer_size, timestamp.value_or(false), ansi);
  m_channels.push_back(c);
  return c;
}

std::vector<ChannelPtr> Engine::channels() const {
  std::lock_guard lock(m_channels_lock);
  return m_channels;
}

void Engine::print_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), m_config.out);
  std::fflush(m_config.out);
}

// ---- jobs and threads ----

JobPtr Engine::add_job(Job::Process process, std::optional<std::string> name, double interval,
                       std::optional<int64_t> times, JobThread thread, Job::Predicate predicate) {
  return schedule(std::make_shared<Job>(std::move(name), std::move(process), interval, times, thread,
                                        std::move(predicate)));
}

void Engine::set_main_dispatch(std::function<void(std::function<void()>)> dispatch) {
  std::lock_guard lock(m_dispatch_lock);
  m_main_dispatch = std::move(dispatch);
}

void Engine::call_in_main_thread(std::function<void()> fn) {
  // The dispatcher is copied under the lock and called outside it. Without one, fn goes to the
  // scheduler's main-thread queue.
  std::function<void(std::function<void()>)> dispatch;
  {
    std::lock_guard lock(m_dispatch_lock);
    dispatch = m_main_dispatch;
  }
  if (dispatch) dispatch(std::move(fn));
  else m_scheduler.post_main(std::move(fn));
}

JobPtr Engine::set_timer(const std::string& command, std::optional<std::string> name, int64_t times,
                         double interval, JobThread thread) {
  std::string n;
  // Without a name, picks the first unused "timerN", starting at "timer1". A given name gets a
  // "timer" prefix unless it already has one, so "x" becomes "timerx".
  if (!name || name->empty()) {
    for (int i = 1;; ++i) {
      n = "timer" + std::to_string(i);
      if (!m_scheduler.has_name(n)) break;
    }
  } else {
    n = name->starts_with("timer") ? *name : "timer" + *name;
  }
  // times 0 is passed as nullopt, for a timer with no run limit; the command runs in the root
  // context.
  std::optional<int64_t> t = times == 0 ? std::nullopt : std::optional<int64_t>(times);
  return schedule(std::make_shared<ConsoleFunction>(root(), command, n, t, interval, thread));
}

bool Engine::in_main_thread() const {
  auto id = m_main_jobs_thread.load();
  // Until the main jobs thread id has been recorded, it is the default id, and every thread counts
  // as the main thread.
  return id == std::thread::id{} || id == std::this_thread::get_id();
}

// ---- translation, errors, files ----

std::string Engine::translate(const std::string& text) const {
  std::lock_guard lock(m_translation_lock);
  return m_translation(text);
}

void Engine::set_translation(std::function<std::string(const std::string&)> fn) {
  std::lock_guard lock(m_translation_lock);
  m_translation = std::move(fn);
}

void Engine::report_unhandled(std::exception_ptr error, const std::string& where) {
  int count;
  {
    std::lock_guard lock(m_report_lock);
    count = ++m_report_counts[where];
  }
  // The same place failing again and again is reported for the first 10 times, then every 1000th.
  if (count > 10 && count % 1000 != 0) return;
  std::string what = "unknown error";
  try {
    // Rethrows only to read the message; exceptions not derived from std::exception keep "unknown
    // error".
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::string line = fmt::format("Unhandled error in {}: {}{}\n", escape_control(where), escape_control(what),
                                 count > 10 ? fmt::format(" (reported {} times)", count) : "");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // The hook is copied under the slot's lock and called outside it; any exception it throws is
  // swallowed.
  UnhandledErrorHook hook;
  {
    auto& slot = unhandled_hook_slot();
    std::lock_guard lock(slot.lock);
    hook = slot.hook;
  }
  if (!hook) return;
  try {
    hook(error, where);
  } catch (...) {
  }
}

std::FILE* Engine::open_safe(const std::string& name, const char* mode) {
  std::lock_guard lock(m_files_lock);
  auto it = m_files.find(name);
  // A name already open returns the cached FILE* even if mode differs; a failed fopen is not
  // cached and returns null.
  if (it != m_files.end()) return it->second;
  std::FILE* f = std::fopen(name.c_str(), mode);
  if (f) m_files[name] = f;
  return f;
}

}  // namespace corvel
