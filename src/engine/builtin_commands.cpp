// The kernel's own console commands: help, threads, jobs and timers, echo, wait, the registry,
// contexts, plug-ins, modules, quit. Services, batch, channels and settings are in the files
// beside this one.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "engine/builtin_commands.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/stdin_reader.h"

namespace corvel {

thread_local StdinReader* console_loop_reader = nullptr;

namespace {

// Right-pads with spaces up to width; longer strings are returned unchanged, e.g. pad("echo", 6)
// gives "echo" plus two spaces.
std::string pad(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

// Lists commands grouped by input type, or with a topic shows full help for the matching commands.
// The -i and -o filters keep only commands whose input type, or output type ("None" when absent),
// equals the given text.
void help_command(Engine& engine, CommandCall& call) {
  auto in_filter = call.has("input") ? std::optional<std::string>(call.get<std::string>("input")) : std::nullopt;
  auto out_filter = call.has("output") ? std::optional<std::string>(call.get<std::string>("output")) : std::nullopt;
  auto keep = [&](const CommandRecord& rec, const std::string& in_type) {
    if (in_filter && *in_filter != in_type) return false;
    if (out_filter && *out_filter != rec.output_type.value_or("None")) return false;
    return true;
  };
  // Registry paths have the form command/<input type>/<name>; sorting by path groups commands by
  // input type and orders names inside each group.
  auto all = engine.find("command/.*/.*");
  std::vector<Match> sorted = all;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Match& a, const Match& b) { return a.path < b.path; });
  if (!call.has("extended_help")) {
    // Sentinel category, so the first kept command always prints a heading.
    std::string category = "\x01";
    std::string text;
    for (const auto& m : sorted) {
      auto rec = std::dynamic_pointer_cast<CommandRecord>(m.object);
      if (!rec) continue;
      // Drops the eight characters of "command/", e.g. "command/None/echo" leaves "None/echo" and
      // input type "None".
      std::string rest = m.path.substr(8);
      std::string in_type = rest.substr(0, rest.find('/'));
      if (!keep(*rec, in_type)) continue;
      // The heading is printed before the hidden check, so a group holding only hidden commands
      // still gets its heading.
      if (in_type != category) {
        category = in_type;
        call.print(fmt::format("--- {} Commands ---", in_type == "None" ? "Base" : in_type));
      }
      if (rec->hidden) continue;
      std::string name = m.last;
      // Names with help text are padded to 15 columns so that the descriptions line up.
      call.print(rec->help ? pad(name, 15) + " " + *rec->help : name);
    }
    return;
  }
  std::string topic = call.get<std::string>("extended_help");
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  // The topic is a regular expression placed after any input type. An invalid pattern leaves
  // topic_re not ok, the loop is skipped and the "No extended help" line is printed.
  re2::RE2 topic_re("command/[^/]*/" + topic, opts);
  bool shown = false;
  if (topic_re.ok()) {
    for (const auto& m : sorted) {
      auto rec = std::dynamic_pointer_cast<CommandRecord>(m.object);
      if (!rec) continue;
      std::string rest = m.path.substr(8);
      std::string in_type = rest.substr(0, rest.find('/'));
      if (!keep(*rec, in_type)) continue;
      {
        re2::StringPiece input(m.path);
        // Consume anchors at the start of the path but not at its end, so this only narrows the
        // candidates; the checks below decide what is shown.
        if (!re2::RE2::Consume(&input, topic_re)) continue;
      }
      // A plain command is shown only for its exact name.
      bool show = m.last == topic;
      if (!show && rec->regex) {
        // A pattern command is shown when the topic matches the start of its registered pattern.
        re2::RE2 name_re(topic, opts);
        re2::StringPiece input(m.last);
        show = name_re.ok() && re2::RE2::Consume(&input, name_re);
      }
      if (!show) continue;
      // A blank line separates the help blocks of successive commands.
      if (shown) call.print("");
      shown = true;
      if (rec->long_help) {
        std::string lh = *rec->long_help;
        // Newlines are flattened so the long help prints as one tab-indented line.
        std::replace(lh.begin(), lh.end(), '\n', ' ');
        call.print("\t" + lh);
        call.print("");
      }
      std::string sig = "\t" + m.last;
      for (const auto& a : rec->arguments) sig += fmt::format(" <{}:{}>", a.name, a.type_name());
      call.print(sig);
      // Shows the chaining, e.g. "(None) -> echo -> (None)" for a command with neither input nor
      // output type.
      call.print(fmt::format("\t({}) -> {} -> ({})", in_type, m.last, rec->output_type.value_or("None")));
      auto help_of = [](const ArgDef& d) { return ":\n\t\t" + d.help.value_or(""); };
      for (const auto& a : rec->arguments)
        call.print(fmt::format("\tArgument: {} '{}'{}", a.type_name(), a.name, help_of(a)));
      for (const auto& o : rec->options)
        call.print(fmt::format("\tOption: {} ('--{}', '-{}'){}", o.type_name(), o.name,
                               o.short_name ? std::string(1, *o.short_name) : std::string("None"), help_of(o)));
    }
  }
  if (!shown) call.print(fmt::format("No extended help for: {}", topic));
}

// Handles every command matching timer.*; the name is what follows the five letters "timer", e.g.
// "timer1" gives "1". With neither a times word nor -o it lists the timers, and "off" as the times
// word acts like -o.
void timer_command(Engine& engine, CommandCall& call) {
  std::string name = call.command.size() > 5 ? call.command.substr(5) : std::string();
  bool off = call.flag("off");
  std::optional<std::string> times;
  if (call.has("times")) {
    times = call.get<std::string>("times");
    if (*times == "off") {
      off = true;
      times.reset();
    }
  }
  if (!times && !off) {
    call.print("Timers:");
    int i = 0;
    for (const auto& job : engine.scheduler().jobs()) {
      // Only jobs whose name starts with "timer" count as timers; other scheduled jobs are
      // skipped.
      if (!job->job_name() || !job->job_name()->starts_with("timer")) continue;
      auto t = job->times();
      auto cf = std::dynamic_pointer_cast<ConsoleFunction>(job);
      // Runs done are the function's index minus one; jobs that are not ConsoleFunctions show 0.
      int64_t done = cf ? cf->index() - 1 : 0;
      call.print(fmt::format("{}: {} {} {}/{} {} every {} s{}", ++i, *job->job_name(), job->text(), done,
                             t ? std::to_string(*t) : std::string(), t ? "times" : "forever",
                             format_real(job->interval()), job->run_main() ? " -gui" : ""));
    }
    return;
  }
  if (off) {
    // Name "*" (command "timer*") cancels every timer job. Otherwise the job is looked up by the
    // full command word, e.g. "timer1", not by the bare name.
    if (name == "*") {
      for (const auto& job : engine.scheduler().jobs())
        if (job->job_name() && job->job_name()->starts_with("timer")) {
          job->cancel();
          engine.unschedule(job);
        }
      call.print("All timers canceled");
    } else if (auto job = engine.scheduler().find(call.command)) {
      job->cancel();
      engine.unschedule(job);
      call.print(fmt::format("Timer {} canceled", call.command));
    } else {
      call.print(fmt::format("Timer {} does not exist", call.command));
    }
    return;
  }
  int64_t count = 0;
  // The times word must be all decimal digits, so empty or negative counts are syntax errors, as
  // is a missing duration.
  bool digits = !times->empty() && std::all_of(times->begin(), times->end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || !call.has("duration")) throw CommandSyntaxError();
  count = std::stoll(*times);
  if (!call.has_remainder()) {
    call.print("Syntax error: timer<name> <times> <interval> <command>");
    return;
  }
  // The rest of the line plus a newline becomes the timer's command; -g runs it on the main
  // thread.
  engine.set_timer(*call.remainder() + "\n", name, count, call.get<double>("duration"),
                   call.flag("gui") ? JobThread::Main : JobThread::Default);
}

}  // namespace

void register_kernel_commands(Engine& engine) {
  Context& root = engine.root();
  // Registered under both "help" and "?", and hidden so that help itself is left out of the
  // listing.
  root.console_command(std::vector<std::string>{"help", "?"})
      .hidden()
      .help("help <help>")
      .argument("extended_help", type::text())
      .option("output", 'o', type::text(), "Output type to match")
      .option("input", 'i', type::text(), "Input type to match")
      .handler([&engine](CommandCall& call) { help_command(engine, call); });

  root.console_command("thread").help("show threads").handler([&engine](CommandCall& call) {
    call.print("Registered threads: ");
    int i = 0;
    for (const auto& [name, t] : engine.threads())
      call.print(fmt::format("{}: {} {}", ++i, t->text(), t->alive() ? "is alive" : "dead"));
  });

  root.console_command("schedule").help("show scheduled events").handler([&engine](CommandCall& call) {
    call.print("Scheduled processes:");
    int i = 0;
    for (const auto& job : engine.scheduler().jobs()) {
      auto t = job->times();
      // A job with no count repeats forever; an interval of zero or less is shown as "never".
      call.print(fmt::format("{}: {} {} {}", ++i, job->text(), t ? std::to_string(*t) + " times" : "forever",
                             job->interval() > 0 ? format_real(job->interval()) + " s" : "never"));
    }
  });

  root.console_command("echo").help("Echo text to console").handler([](CommandCall& call) {
    if (call.has_remainder()) call.print(*call.remainder());
  });

  root.console_command("timer.*")
      .regex()
      .help("run the command the given number of times with the specified interval")
      .argument("times", type::text(), "Number of times this timer should execute")
      .argument("duration", type::duration(), "Interval between runs")
      .option("off", 'o', type::flag(), "Turn this timer off")
      .option("gui", 'g', type::flag(), "Run in GUI thread")
      .handler([&engine](CommandCall& call) { timer_command(engine, call); });

  root.console_command("version").help("System information").handler([&engine](CommandCall& call) {
    call.print(fmt::format("Engine version {}", ENGINE_VERSION));
    call.print(fmt::format("App: {} {}", engine.name(), engine.version()));
  });

  // "\a" is the terminal bell character.
  root.console_command("beep").help("Make a sound").handler([&engine](CommandCall&) { engine.print_stdout("\a\n"); });

  root.console_command("wait")
      .help("Wait for a given time")
      .all_arguments_required()
      .argument("duration", type::duration(), "wait time in seconds")
      .default_value(1)
      .handler([](CommandCall& call) {
        double d = call.get<double>("duration");
        // Durations of zero or less return at once.
        if (d > 0) std::this_thread::sleep_for(std::chrono::duration<double>(d));
      });

  root.console_command("interrupt")
      .hidden()
      .argument("message", type::text(), "Message to display, optional")
      .default_value("")
      .handler([&engine](CommandCall& call) {
        std::string msg = call.get<std::string>("message");
        // An empty message, which is the default, shows "Interrupted".
        if (msg.empty()) msg = "Interrupted";
        engine.print_stdout(msg + "\n");
        std::string line;
        // Pauses until the user enters a line, which is read and then discarded.
        if (StdinReader* reader = console_loop_reader) {
          // A shutdown from another thread wakes the loop; the wake is handed back to it.
          if (reader->next(line) == StdinReader::Next::Woken) reader->wake();
        } else {
          char buf[4096];
          if (!std::fgets(buf, sizeof buf, engine.config().in)) line.clear();
        }
        engine.print_stdout("... continuing\n");
      });

  root.console_command("register").help("register").handler([&engine](CommandCall& call) {
    call.print("Objects registered:");
    // The word is a pattern matched at the start of each path; one that is not a valid pattern
    // matches nothing.
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    // With no word the pattern is empty and every path is listed.
    re2::RE2 pattern(call.args().empty() ? std::string() : call.args().front(), opts);
    auto show = [&](const std::string& domain, const Registry& reg) {
      int i = 0;
      for (const auto& [path, obj] : reg.snapshot()) {
        // The counter advances before filtering, so the printed numbers are positions in the full
        // snapshot, not among the matches.
        ++i;
        re2::StringPiece input(path);
        if (!pattern.ok() || !re2::RE2::Consume(&input, pattern)) continue;
        call.print(fmt::format("{}, {}: {} type of {}", domain, i, path, obj ? obj->text() : "None"));
      }
    };
    for (const auto& [domain, svc] : engine.services_active())
      if (engine.active_service(domain) == svc) show(domain, svc->own_registry());
    show("engine", engine.registry());
  });

  root.console_command("context").help("context").handler([&engine](CommandCall& call) {
    for (const auto& [path, ctx] : engine.contexts()) call.print(path);
  });

  root.console_command("plugin").help("List loaded plugins").handler([&engine](CommandCall& call) {
    call.print("Engine plugins: ");
    for (const auto& p : engine.engine_plugins()) call.print("engine: " + p->name());
    call.print("Service plugins:");
    for (const auto& [path, list] : engine.service_plugins())
      for (const auto& p : list) call.print(path + ": " + p->name());
    call.print("Module plugins");
    for (const auto& [path, list] : engine.module_plugins())
      for (const auto& p : list) call.print(path + ": " + p->name());
  });

  root.console_command("module")
      .help("module [(open|close) <module_name>]")
      .option("path", 'p', type::text(), "Path of variables to set")
      .default_value("/")
      .handler([&engine](CommandCall& call) {
        // The -p path is resolved against the calling context; open and close act on the context
        // found there.
        auto ctx = engine.get_context(call.context->abs_path(call.get<std::string>("path")));
        if (call.args().empty()) {
          call.print("Modules registered:");
          int i = 0;
          for (const auto& [path, obj] : engine.registry().snapshot())
            if (path.starts_with("module")) call.print(fmt::format("{}: {}", ++i, path));
          for (const auto& [cpath, c] : engine.contexts()) {
            auto open = c->opened();
            if (open.empty()) continue;
            call.print(fmt::format("Loaded modules in context {}:", cpath));
            int j = 0;
            for (const auto& [name, m] : open) {
              call.print(fmt::format("{}: {} type of {}", ++j, name, m->kind()));
              int k = 0;
              // Each open module's linked objects are listed with their address in hexadecimal.
              for (auto* linked : engine.get_linked_objects(*m))
                call.print(fmt::format("   {}.{}: linked {}:{:X}", j, k++, linked->lifecycle_name(),
                                       reinterpret_cast<uintptr_t>(linked)));
            }
          }
          return;
        }
        const std::string& verb = call.args()[0];
        // Any first word other than open or close is ignored silently.
        if (verb != "open" && verb != "close") return;
        if (call.args().size() < 2) throw CommandSyntaxError();
        const std::string& name = call.args()[1];
        if (verb == "open") {
          if (!engine.lookup(name)) {
            call.print(fmt::format("Module {} not found", name));
            return;
          }
          // A third word is passed to open_as along with the module name.
          if (call.args().size() > 2) ctx->open_as(name, call.args()[2]);
          else ctx->open(name);
        } else {
          // Closing considers only modules open in the chosen context.
          if (!ctx->get_open(name)) {
            call.print(fmt::format("Module {} not found", name));
            return;
          }
          ctx->close(name);
        }
      });

  root.console_command(std::vector<std::string>{"quit", "shutdown"})
      .help("shuts down all processes and exits")
      .handler([&engine](CommandCall&) { engine.request_shutdown(); });
}

// Each family registers its commands on the root context, in the order of these calls.
void Engine::register_builtin_commands() {
  register_kernel_commands(*this);
  register_service_commands(*this);
  register_batch_commands(*this);
  register_channel_commands(*this);
  register_settings_commands(*this);
}

}  // namespace corvel
