// Start-up: read the command line, answer -V, optionally profile, then build and run engines for
// as long as the finished one asks for a restart.
#include <cstdio>
#include <iostream>
#include <optional>
#include <variant>

#include "app/command_line.h"
#include "app/gui_link.h"
#include "app/internal_plugins.h"
#include "app/profiler.h"
#include "engine/engine.h"

namespace {

using corvel::app::Options;

corvel::EngineArgs engine_args(Options& options) {
  corvel::EngineArgs a;
  a.console = options.console;
  a.no_gui = options.no_gui;
  a.gui_suppress = options.gui_suppress;
  a.verbose = options.verbose;
  a.disable_ansi = options.disable_ansi;
  a.no_plugins = options.no_plugins;
  a.skip_settings = options.skip_settings;
  a.execute = options.execute;
  if (options.batch) a.batch = options.batch->take_lines();
  a.set = options.set;
  a.profile = options.profile;
  a.language = options.language;
  return a;
}

// Builds one engine, adds the plug-ins, runs it and returns its restart request.
bool run_engine(bool restarted, Options& options, corvel::RunStats* stats) {
  corvel::EngineConfig config;
  config.args = engine_args(options);
  config.ansi = !options.disable_ansi;
  config.ignore_settings = options.skip_settings;
  config.restarted = restarted;
  config.stats = stats;
  corvel::Engine engine(std::move(config));
  engine.add_plugin(corvel::app::make_internal_plugin_list());
  engine.add_plugin(corvel::app::make_external_plugin_prober());
  engine.run(!options.console);
  // Without the console loop the process lives on until a quit or shutdown command ends it.
  if (!options.console) engine.wait_until_finished();
  return engine.restart_requested();
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = corvel::app::parse_command_line(argc, argv);
  if (auto* exit = std::get_if<corvel::app::ExitRequest>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  auto& options = std::get<Options>(parsed);
  if (options.version) {
    std::puts(corvel::app::version_line().c_str());
    return 0;
  }
  // A GUI run that cannot show a window goes on in console mode on standard input.
  if (!options.console && !options.no_gui && !options.gui_suppress) {
    if (auto reason = corvel::app::gui_unavailable_reason()) {
      std::fprintf(stderr, "The GUI toolkit is not available (%s): going on in console mode\n", reason->c_str());
      options.console = true;
    }
  }
  std::optional<corvel::app::Profiler> profiler;
  if (options.profiler) {
    profiler.emplace(*options.profiler);
    profiler->start();
  }
  corvel::RunStats* stats = profiler ? profiler->stats() : nullptr;
  bool restart = run_engine(false, options, stats);
  while (restart) restart = run_engine(true, options, stats);
  if (profiler) profiler->finish(std::cerr);
  return 0;
}
