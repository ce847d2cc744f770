// Console commands for channels (channel, list, open, close, print) and settings (set, flush,
// setting_export, setting_import).
#include <fmt/format.h>

#include <ctime>
#include <filesystem>

#include "engine/builtin_commands.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/settings.h"
#include "engine/text.h"

namespace corvel {

namespace {

void list_channels(Engine& engine, CommandCall& call) {
  call.print("Channels active:");
  int i = 0;
  auto& console = engine.console_channel();
  for (const auto& ch : engine.channels()) {
    bool watched = ch->is_watched_by(console);
    call.print(fmt::format("{} {}: {}", watched ? "*" : " ", ++i, ch->name()));
  }
}

std::string channel_name(Engine& engine, const std::string& word) {
  int64_t n = 0;
  try {
    n = parse_whole_number(word);
  } catch (const ConversionError&) {
    return word;
  }
  auto all = engine.channels();
  if (n >= 1 && static_cast<size_t>(n) <= all.size()) return all[static_cast<size_t>(n - 1)]->name();
  return word;
}

}  // namespace

void register_channel_commands(Engine& engine) {
  Context& root = engine.root();
  for (const char* name : {"channel", "list"}) {
    auto b = root.console_command(name);
    if (std::string(name) == "channel") b.help("channel (open|close|save|list|print) <channel_name>");
    else b.input("channel").help("list open channels");
    b.output("channel").handler([&engine](CommandCall& call) -> CommandResult {
      list_channels(engine, call);
      return {"channel", std::string()};
    });
  }

  root.console_command("open")
      .input("channel")
      .output("channel")
      .help("watch this channel in the console")
      .argument("channel_name", type::text(), "Channel to watch")
      .handler([&engine](CommandCall& call) -> CommandResult {
        if (!call.has("channel_name")) throw CommandSyntaxError("Channel name not specified");
        std::string name = channel_name(engine, call.get<std::string>("channel_name"));
        if (name == "console") {
          call.print("Can't watch console channel in console");
          return {"channel", name};
        }
        engine.channel(name)->watch(engine.console_channel_ptr());
        call.print(fmt::format("Watching channel: {}", name));
        return {"channel", name};
      });

  root.console_command("close")
      .input("channel")
      .output("channel")
      .help("stop watching the channel in the console")
      .argument("channel_name", type::text(), "channel name")
      .handler([&engine](CommandCall& call) -> CommandResult {
        if (!call.has("channel_name")) throw CommandSyntaxError("Channel name not specified");
        std::string name = channel_name(engine, call.get<std::string>("channel_name"));
        auto ch = engine.channel(name);
        if (ch->is_watched_by(engine.console_channel())) {
          ch->unwatch(engine.console_channel_ptr());
          call.print(fmt::format("No longer watching channel: {}", name));
        } else {
          call.print(fmt::format("Channel {} not opened", name));
        }
        return {"channel", name};
      });

  root.console_command("print")
      .input("channel")
      .output("channel")
      .help("print this channel to stdout")
      .argument("channel_name", type::text(), "channel name")
      .option("close", 'c', type::flag())
      .handler([&engine](CommandCall& call) -> CommandResult {
        if (!call.has("channel_name")) throw CommandSyntaxError("You must specify a channel name");
        std::string name = channel_name(engine, call.get<std::string>("channel_name"));
        auto ch = engine.channel(name);
        // One printer token per channel, kept in the channel's own record.
        if (call.flag("close")) {
          call.print(fmt::format("No longer print channel {}", name));
          auto token = ch->printer_token();
          if (token && ch->is_watching(token)) ch->unwatch(token);
        } else {
          call.print(fmt::format("printing channel {}", name));
          auto token = ch->printer_token();
          if (!token || !ch->is_watching(token)) {
            token = ch->watch([&engine](std::string_view text) {
              std::string line(text);
              line += '\n';
              engine.print_stdout(line);
            });
            ch->set_printer_token(token);
            if (name == "console") engine.set_stdout_printer_token(token);
          }
        }
        return {"channel", name};
      });
}

void register_settings_commands(Engine& engine) {
  Context& root = engine.root();
  root.console_command("set")
      .help("set [<key> <value>]")
      .option("path", 'p', type::text(), "Path of variables to set")
      .default_value("/")
      .handler([&engine](CommandCall& call) {
        std::string p = call.get_or<std::string>("path", "/");
        auto ctx = p == "/" ? engine.root_ptr() : engine.get_context(p.starts_with("/") ? p.substr(1) : p);
        if (call.args.empty()) {
          std::vector<std::pair<std::string, Value>> attrs = ctx->attributes();
          attrs.emplace_back("path", Value(ctx->path()));
          std::sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
          for (const auto& [name, v] : attrs) {
            if (name.starts_with("_")) continue;
            if (!(v.is_text() || v.is_number() || v.is_bool())) continue;
            call.print(fmt::format("\"{}\" := {}", name, v.str()));
          }
          return;
        }
        if (call.args.size() < 2) return;
        const std::string& name = call.args[0];
        const std::string& text = call.args[1];
        if (!ctx->has_attr(name)) return;
        Value current = ctx->attr_value(name);
        try {
          Value next;
          if (current.is_bool()) {
            next = Value(to_lower(strip(text)) != "false");
          } else if (current.is_int()) {
            size_t used = 0;
            long long n = std::stoll(text, &used, 10);
            if (used != text.size()) throw std::invalid_argument("not a whole number");
            next = Value(static_cast<int64_t>(n));
          } else if (current.is_real()) {
            next = type::real().one(Value(text));
          } else if (current.is_text() || current.is_none()) {
            next = Value(text);
          } else {
            call.print("Could not set value due to attribute error");
            return;
          }
          ctx->set_attr(name, next);
        } catch (const std::invalid_argument&) {
          call.print("Could not set value due to value error");
        } catch (const std::out_of_range&) {
          call.print("Could not set value due to value error");
        } catch (const ConversionError&) {
          call.print("Could not set value due to value error");
        }
      });

  root.console_command("flush").help("Flush settings to disk").handler([&engine](CommandCall& call) {
    for (const auto& [path, ctx] : engine.contexts()) ctx->flush();
    engine.settings().write_configuration();
    call.print("Persistent settings force saved");
  });

  root.console_command("setting_export").help("Save a copy of the settings").handler([&engine](CommandCall& call) {
    if (!call.remainder) {
      call.print("You must specify a target directy for exporting settings");
      return;
    }
    std::string folder = strip(*call.remainder);
    for (const auto& [path, ctx] : engine.contexts()) ctx->flush();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    auto file = std::filesystem::path(folder) /
                fmt::format("corv_{:04}{:02}{:02}{:02}{:02}{:02}.cfg", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (engine.settings().write_configuration(file))
      call.print(fmt::format("Persistent settings exported to {}", file.string()));
    else
      call.error(fmt::format("Could not export settings to {}", file.string()));
  });

  root.console_command("setting_import").help("Import settings from a file").handler([&engine](CommandCall& call) {
    if (!call.remainder) {
      call.print("You must specify a file to import");
      return;
    }
    std::string file = strip(*call.remainder);
    if (!std::filesystem::exists(file)) {
      call.print("The file does not exist");
      return;
    }
    engine.settings().read_configuration(file);
    call.print(fmt::format("Persistent settings imported from {}", file));
  });
}

}  // namespace corvel
