// Console commands for services (service, activate, destroy, start) and the stored batch.
#include <fmt/format.h>

#include "engine/builtin_commands.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel {

void register_service_commands(Engine& engine) {
  Context& root = engine.root();
  root.console_command("service")
      .help("Base command for manipulating services")
      .output(service_pipe)
      .argument("domain", type::text())
      .handler([&engine](CommandCall& call) -> CommandResult {
        // With no domain, or nothing after it, the command lists providers and services. A star
        // marks its domain's active service, and the number after the comma is the index that
        // activate and destroy take.
        if (!call.has("domain") || !call.remainder) {
          call.print("Service providers");
          int i = 0;
          for (const auto& [path, obj] : engine.registry().snapshot())
            if (path.starts_with("provider")) call.print(fmt::format("{}: {}", ++i, path));
          call.print("Services");
          for (const auto& [domain, list] : engine.services_available()) {
            // A given domain narrows the listing to that domain.
            if (call.has("domain") && domain != call.get<std::string>("domain")) continue;
            auto active = engine.active_service(domain);
            for (size_t idx = 0; idx < list.size(); ++idx)
              call.print(fmt::format("{}{},{}: {} of {}", list[idx] == active ? "*" : " ", domain, idx,
                                     list[idx]->path(), list[idx]->text()));
          }
          return {};
        }
        std::string domain = call.get<std::string>("domain");
        // Otherwise the domain's services and its active one are handed down the chain.
        return service_pipe(ServiceSelection{domain, engine.services(domain), engine.active_service(domain)});
      });

  // The index word of activate/destroy: missing is a syntax error, outside the list a message.
  auto index_of = [](CommandCall& call, const ServiceSelection& sel) -> std::optional<size_t> {
    if (!call.has("index")) throw CommandSyntaxError();
    int64_t index = call.get<int64_t>("index");
    // Indices are 0-based, as in the service listing; with 3 services, 3 or -1 prints the message
    // and nothing happens.
    if (index < 0 || static_cast<size_t>(index) >= sel.available.size()) {
      call.print("Service index does not exist");
      return std::nullopt;
    }
    return static_cast<size_t>(index);
  };

  root.console_command("activate")
      .input(service_pipe)
      .help("Activate the service at the given index")
      .argument("index", type::whole(), "Index of service to activate")
      .handler([&engine, index_of](CommandCall& call) {
        const auto sel = call.input(service_pipe);
        if (auto index = index_of(call, sel)) engine.activate_service_index(sel.domain, *index);
      });

  root.console_command("destroy")
      .input(service_pipe)
      .help("Destroy the service at the given index")
      .argument("index", type::whole(), "Index of service to destroy")
      .handler([&engine, index_of](CommandCall& call) {
        const auto sel = call.input(service_pipe);
        auto index = index_of(call, sel);
        if (!index) return;
        try {
          // A PermissionError from the engine is reported as a message instead of failing the
          // command.
          engine.destroy_service_index(sel.domain, *index);
        } catch (const PermissionError&) {
          call.print("Could not destroy active service");
        }
      });

  root.console_command("start")
      .input(service_pipe)
      .help("Initialize provider")
      .argument("name", type::text(), "name of service to start")
      .option("label", 'l', type::text(), "optional label for the service to start")
      .option("path", 'p', type::text(), "optional forced path")
      .option("init", 'i', type::flag(), "call extended initialize")
      .handler([&engine](CommandCall& call) {
        const auto sel = call.input(service_pipe);
        if (!call.has("name")) throw CommandSyntaxError();
        std::string name = call.get<std::string>("name");
        // Providers are looked up at provider/<domain>/<name>; an unknown one is a syntax error.
        std::string provider_path = "provider/" + sel.domain + "/" + name;
        auto provider = engine.lookup_as<ServiceProvider>(provider_path);
        if (!provider) throw CommandSyntaxError(fmt::format("Unknown provider {}", provider_path));
        std::string base = call.get_or<std::string>("path", name);
        std::string path = base;
        // Numbers are appended until the path names no context; base "sim" with contexts sim and
        // sim1 present gives sim2.
        for (int i = 1; engine.has_context(path); ++i) path = base + std::to_string(i);
        auto svc = provider->make(engine, path);
        // The label is set before add_service, so the service is registered already labelled.
        if (call.has("label")) svc->set_label(call.get<std::string>("label"));
        engine.add_service(sel.domain, svc, provider_path);
        // The new service is activated only with -i; otherwise it is just added to its domain.
        if (call.flag("init")) engine.activate(sel.domain, svc, true);
      });
}

namespace {

// The batch lives as text in the root setting `batch`. Each command reads it fresh and writes the
// whole list back, so no batch state is kept between commands.
std::vector<BatchEntry> read_batch(Context& root) { return parse_batch(root.setting<std::string>("batch", "")); }

void write_batch(Context& root, const std::vector<BatchEntry>& entries) { root.set_attr("batch", format_batch(entries)); }

// Turns the user's 1-based index into a 0-based one. A missing index counts as 0 and fails; with 3
// entries only 1 to 3 pass, and 2 becomes 1.
size_t checked_index(CommandCall& call, size_t count) {
  int64_t index = call.has("index") ? call.get<int64_t>("index") : 0;
  if (index < 1 || static_cast<size_t>(index) > count)
    throw CommandSyntaxError(fmt::format("Index out of bounds (1-{})", count));
  return static_cast<size_t>(index - 1);
}

}  // namespace

// Splits on ';', strips leading spaces and takes the first word as origin and the rest as command,
// dropping blank entries. "cmd echo hi; disable wait 2" gives (cmd, "echo hi") and (disable, "wait
// 2").
std::vector<BatchEntry> parse_batch(const std::string& text) {
  std::vector<BatchEntry> out;
  size_t start = 0;
  // Using <= lets empty text and a trailing ';' yield a last empty piece, which is blank and
  // dropped.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t b = entry.find_first_not_of(' ');
    if (b != std::string::npos) {
      entry = entry.substr(b);
      size_t sp = entry.find(' ');
      out.push_back({entry.substr(0, sp), sp == std::string::npos ? std::string() : entry.substr(sp + 1)});
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Undoes parse_batch for entries whose parts hold no ';'; an empty command still leaves the space
// after the origin.
std::string format_batch(const std::vector<BatchEntry>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ";";
    text += entries[i].origin + " " + entries[i].command;
  }
  return text;
}

void register_batch_commands(Engine& engine) {
  Context& root = engine.root();
  root.console_command("batch")
      .help("Base command to manipulate batch commands")
      .output(batch_pipe)
      .handler([&engine](CommandCall& call) -> CommandResult {
        auto entries = read_batch(engine.root());
        // Lists only when nothing follows. Entries with empty commands are hidden but keep their
        // numbers and are counted in what is handed on.
        if (!call.remainder) {
          call.print("Batch commands:");
          for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].command.empty())
              call.print(fmt::format("{} - {}: {}", i + 1, entries[i].origin, entries[i].command));
        }
        return batch_pipe(entries.size());
      });

  root.console_command("add")
      .input(batch_pipe)
      .help("add")
      .all_arguments_required()
      .option("origin", 'o', type::text(), "command-specific origin")
      .default_value("cmd")
      .option("index", 'i', type::whole(), "insert position")
      .handler([&engine](CommandCall& call) {
        if (!call.remainder) throw CommandSyntaxError();
        auto entries = read_batch(engine.root());
        std::string command = *call.remainder;
        // A command holding ";" is stored as two entries.
        std::vector<BatchEntry> added;
        std::string origin = call.get<std::string>("origin");
        size_t start = 0;
        for (;;) {
          size_t end = command.find(';', start);
          std::string part = command.substr(start, end == std::string::npos ? std::string::npos : end - start);
          // Empty pieces, such as those from ";;" or a trailing ';', are skipped.
          if (!part.empty()) added.push_back({origin, part});
          if (end == std::string::npos) break;
          start = end + 1;
        }
        auto pos = entries.end();
        if (call.has("index")) {
          int64_t i = call.get<int64_t>("index");
          int64_t n = static_cast<int64_t>(entries.size());
          // Negative positions count from the end: with 4 entries, -1 inserts at 3, before the
          // last. Values past either end clamp to 0 or to the end.
          if (i < 0) i = std::max<int64_t>(0, n + i);
          pos = entries.begin() + std::min(i, n);
        }
        entries.insert(pos, added.begin(), added.end());
        write_batch(engine.root(), entries);
      });

  // Builds a command that checks a 1-based index into the freshly read batch and calls action with
  // the 0-based index. Actions that change the list must write it back themselves.
  auto indexed = [&engine](const char* name, const char* help, const char* arg_help,
                           std::function<void(std::vector<BatchEntry>&, size_t, CommandCall&)> action) {
    engine.root()
        .console_command(name)
        .input(batch_pipe)
        .help(help)
        .all_arguments_required()
        .argument("index", type::whole(), arg_help)
        .handler([&engine, action](CommandCall& call) {
          auto entries = read_batch(engine.root());
          size_t i = checked_index(call, entries.size());
          action(entries, i, call);
        });
  };
  indexed("remove", "remove", "line to delete", [&engine](std::vector<BatchEntry>& e, size_t i, CommandCall&) {
    e.erase(e.begin() + static_cast<std::ptrdiff_t>(i));
    write_batch(engine.root(), e);
  });
  indexed("run", "execute line located at specific index", "line to run",
          [&engine](std::vector<BatchEntry>& e, size_t i, CommandCall&) { engine.root()(e[i].command); });
  indexed("disable", "Enable or disable the command at the index", "line to delete",
          [&engine](std::vector<BatchEntry>& e, size_t i, CommandCall&) {
            // Origin "disable" keeps the entry from running at start-up.
            e[i].origin = "disable";
            write_batch(engine.root(), e);
          });
  indexed("enable", "Enable or disable the command at the index", "line to delete",
          [&engine](std::vector<BatchEntry>& e, size_t i, CommandCall&) {
            // Enabling always sets origin "cmd", so any other origin the entry had is lost.
            e[i].origin = "cmd";
            write_batch(engine.root(), e);
          });
}

}  // namespace corvel
