// The engine's own stages: boot, the start-up commands, the standard-input loop and shutdown.
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/builtin_commands.h"
#include "engine/settings.h"
#include "engine/stdin_reader.h"
#include "engine/text.h"

namespace corvel {

// A partial run asks for Postmain and leaves shutdown to a later request; a full run asks for
// Shutdown directly.
void Engine::run(bool partial) { set_engine_lifecycle(partial ? EngineLifecycle::Postmain : EngineLifecycle::Shutdown); }

void Engine::request_shutdown() {
  bool expected = false;
  // Only the first caller gets past the exchange; later requests, or a shutdown already marked by
  // Postmain, return here, so the Shutdown stage is requested once.
  if (!m_shutdown.compare_exchange_strong(expected, true)) return;
  // The console loop is woken first, so a main thread blocked on standard input sees m_shutdown
  // and leaves its loop.
  wake_console_loop();
  set_engine_lifecycle(EngineLifecycle::Shutdown);
}

// Polls every 0.1 s, waiting on the scheduler thread when there is one. Returns once shutdown has
// finished and that thread has ended, or when the engine never booted (scheduler still "init" and
// no thread).
void Engine::wait_until_finished() {
  for (;;) {
    std::string state = m_scheduler.state();
    if (m_finished && (!m_scheduler_thread || !m_scheduler_thread->alive())) return;
    if (state == "init" && !m_scheduler_thread) return;
    if (m_scheduler_thread) m_scheduler_thread->wait_for(0.1);
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Engine::lifecycle_preboot() {
  register_builtin_commands();
  // Besides listing it on the Options page, this declares the root setting print_shutdown with
  // default false.
  register_choices("preferences", {choice(&root(), "print_shutdown")
                                        .boolean(false)
                                        .label("Print shutdown")
                                        .tip("Print shutdown log on close")
                                        .page("Options")});
}

void Engine::lifecycle_boot() {
  // The scheduler loop runs on a thread named Scheduler and is handed that thread's stop token.
  m_scheduler_thread = threaded([this](std::stop_token stop) { m_scheduler.loop(stop); }, "Scheduler");
  // Queued signals are processed by a job tagged JobThread::Main, and m_signals.pending() is
  // passed as its last argument.
  add_job([this] { m_signals.process_queue(); }, "engine.signals", 0.001, std::nullopt, JobThread::Main,
          [this] { return m_signals.pending(); });
  m_booted = true;
}

void Engine::lifecycle_postboot() {
  // Runs each command of the batch setting, which is empty by default, in order. Entries whose
  // origin is "disable" and entries with no command are skipped.
  for (const auto& entry : parse_batch(root().setting<std::string>("batch", "")))
    if (entry.origin != "disable" && !entry.command.empty()) root()(entry.command);
}

void Engine::lifecycle_start() {
  // Each key/value pair from the command line becomes a set command. The first empty slot ends the
  // list, so any pairs after it are not applied.
  for (const auto& pair : m_config.args.set) {
    if (!pair) break;
    root()("set " + pair->first + " " + pair->second);
  }
}

void Engine::watch_console_with_printer(bool on) {
  if (on) {
    // Already watching: a second delegate would print every line twice.
    if (m_print_delegate) return;
    // Coming back (the -e commands, then the console loop) it prints only what it has not yet.
    m_print_delegate = m_console->watch(
        [this](std::string_view text) {
          auto printer = m_stdout_printer.load();
          // When the shared stdout printer is itself watching the console, it already prints this
          // text, so this delegate stays quiet.
          if (printer && m_console->is_watching(printer)) return;
          std::string line(text);
          line += '\n';
          print_stdout(line);
        },
        m_printed_up_to);
  } else if (m_print_delegate) {
    try {
      // The position reached is kept, so the next watch starts after the lines already printed. If
      // the console no longer knows the delegate, it raises ValueError, which is ignored, and the
      // handle is cleared either way.
      m_printed_up_to = m_console->unwatch(m_print_delegate);
    } catch (const ValueError&) {
    }
    m_print_delegate = 0;
  }
}

void Engine::lifecycle_poststart() {
  // Output of the -e and batch commands below is printed as they run.
  watch_console_with_printer(true);
  // The -e commands run first, each stripped and ended with a newline; empty slots are skipped.
  for (const auto& e : m_config.args.execute)
    if (e) root()(strip(*e) + "\n");
  for (const auto& line : m_config.args.batch) root()(strip(line) + "\n");
  m_config.args.batch.clear();  // a restarted engine gets no lines from a file read to its end
  // Console mode goes on printing at Premain: watching again there would replay the channel's
  // buffer and print the output of these lines a second time.
  if (!m_config.args.console) watch_console_with_printer(false);
}

void Engine::lifecycle_premain() {
  if (!m_config.args.console) return;
  watch_console_with_printer(true);
  // F_GETFD fails on a closed input descriptor. Then there is nothing to read, and printing stays
  // on.
  if (fcntl(fileno(m_config.in), F_GETFD) == -1) return;
  run_stdin_loop();
  watch_console_with_printer(false);
  // A quit from another thread (a timer) shuts the engine down there; wait for it to finish.
  if (m_shutdown && !m_quit) wait_until_finished();
}

// Standard input is read on its own thread; the main thread sleeps until a whole line, the end of
// input or a shutdown from elsewhere (wake_console_loop) comes.
void Engine::run_stdin_loop() {
  StdinReader reader(fileno(m_config.in), max_console_line);
  {
    std::lock_guard lock(m_stdin_lock);
    // Published under m_stdin_lock so that wake_console_loop on another thread can wake this
    // reader.
    m_stdin = &reader;
  }
  console_loop_reader = &reader;
  // Clears console_loop_reader on every way out of this function, exceptions included.
  struct LoopReaderReset {
    ~LoopReaderReset() { console_loop_reader = nullptr; }
  } loop_reader_reset;
  while (!m_shutdown) {
    print_stdout(">>");
    std::string line;
    StdinReader::Next next;
    // A wake without a shutdown (Woken while m_shutdown is false) just goes back to waiting for
    // the same line.
    do next = reader.next(line);
    while (next == StdinReader::Next::Woken && !m_shutdown);
    if (m_shutdown) break;
    if (next == StdinReader::Next::End) {  // end of input ends the loop as quit does
      print_stdout("\n");
      m_quit = true;
      break;
    }
    line = strip(line);
    // Matched after stripping, so " quit " also quits. m_quit lets Postmain turn this into a
    // shutdown on this thread.
    if (line == "quit" || line == "shutdown") {
      m_quit = true;
      break;
    }
    root()("." + line);
    // gui leaves the loop after running, without setting m_quit, so Postmain does not shut the
    // engine down.
    if (line == "gui") break;
  }
  // Cleared under the lock before the local reader is destroyed, so a late wake never reaches a
  // dead object.
  std::lock_guard lock(m_stdin_lock);
  m_stdin = nullptr;
}

void Engine::wake_console_loop() {
  std::lock_guard lock(m_stdin_lock);
  if (m_stdin) m_stdin->wake();
}

void Engine::lifecycle_postmain() {
  // Handles a quit typed at the console. Setting m_shutdown first makes later request_shutdown
  // calls return at once.
  if (m_quit && !m_shutdown) {
    m_shutdown = true;
    set_engine_lifecycle(EngineLifecycle::Shutdown);
  }
}

void Engine::lifecycle_preshutdown() {
  // Shutdown messages are composed only when something listens on the shutdown channel.
  auto ch = channel("shutdown");
  bool say = ch->listened();
  for (const auto& [path, ctx] : contexts()) {
    for (const auto& [name, module] : ctx->opened()) {
      // Modules listed as opened but no longer open are skipped.
      if (!ctx->get_open(name)) continue;
      if (say) ch->send(fmt::format("{}: Finalizing module {}: {}", ctx->context_text(), name, module->text()));
      HookArgs args;
      // Module hooks receive (None, module name), shutdown=True and the shutdown channel.
      args.args = {Value(), Value(name)};
      args.named = {{"shutdown", Value(true)}};
      args.channel = ch.get();
      set_module_lifecycle(*module, ModuleLifecycle::Shutdown, args);
    }
  }
  // After all modules, every available service in every domain enters its Shutdown stage.
  for (const auto& [domain, list] : services_available())
    for (const auto& svc : list) set_service_lifecycle(*svc, ServiceLifecycle::Shutdown);
}

void Engine::lifecycle_shutdown() {
  m_shutdown = true;
  // Wakes a main thread still blocked on standard input so it sees m_shutdown.
  wake_console_loop();
  auto ch = channel("shutdown");
  bool say = ch->listened();
  m_scheduler.set_state("end");
  try {
    // Signals still queued are delivered before suspension. A runtime_error from a handler,
    // EngineError included, does not stop shutdown.
    m_signals.process_queue();
  } catch (const std::runtime_error&) {
  }
  // Each suspended signal is reported on the channel even when nothing listens; after that the
  // queue is processed once more.
  m_signals.suspend([ch](const std::string& name, const std::string& origin) {
    ch->send(fmt::format("Suspended signal: {} for {}", name, origin));
  });
  m_console_suspended = true;
  m_signals.process_queue();

  for (const auto& [path, ctx] : contexts()) {
    if (say) ch->send(fmt::format("Saving context state '{}'", ctx->context_text()));
    // Each context saves its state before it is removed.
    ctx->flush();
    remove_context(path);
    if (say) ch->send(fmt::format("Context shutdown finished: '{}'", ctx->context_text()));
  }
  if (m_settings) {
    // The profile is saved before the settings store is dropped; any later use of the store raises
    // SettingsDestroyed.
    save_profile(ProfileSave::AtShutdown);
    m_settings.reset();
    if (say) ch->send("Destroying persistence object");
  } else if (say) {
    ch->send("Could not destroy persistence object");
  }

  if (say) ch->send("Shutting down");
  // Thread-stop reports go to the channel only when it is listened to.
  m_threads.stop_all(say ? ch.get() : nullptr);
  {
    std::lock_guard lock(m_files_lock);
    // Every file still open in m_files is closed under m_files_lock, and the map is emptied.
    for (auto& [name, f] : m_files) std::fclose(f);
    m_files.clear();
  }
  // finish() returns the listeners still registered with their counts, and these are reported as
  // warnings.
  for (const auto& [name, count] : m_signals.finish())
    if (say) ch->send(fmt::format("WARNING: listener '{}' still registered to {} listener(s)", name, count));
  // Lets wait_until_finished return.
  m_finished = true;
  // Waits for the scheduler thread to end, unless this is the scheduler thread, which would
  // otherwise wait on itself forever.
  if (m_scheduler_thread && !m_scheduler_thread->is_current())
    while (!m_scheduler_thread->wait_for(0.1)) {
    }
}

}  // namespace corvel
