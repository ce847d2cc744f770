// Console commands for channels: channel, list, open, close, print.
#include <fmt/format.h>

#include "engine/builtin_commands.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel {

namespace {

// Prints each channel with its 1-based position, starred when the console watches it; channel_name
// accepts these positions in place of names.
void list_channels(Engine& engine, CommandCall& call) {
  call.print("Channels active:");
  int i = 0;
  auto& console = engine.console_channel();
  for (const auto& ch : engine.channels()) {
    bool watched = ch->is_watched_by(console);
    call.print(fmt::format("{} {}: {}", watched ? "*" : " ", ++i, ch->name()));
  }
}

// Resolves a console word to a channel name. A whole number from 1 to the channel count picks that
// listed channel, e.g. "2" gives the second; "0", out-of-range numbers and other words come back
// unchanged as names.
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
  // Shared by `channel` and `list`: lists the channels and hands an empty name down the chain.
  auto list = [&engine](CommandCall& call) -> CommandResult {
    list_channels(engine, call);
    return channel_pipe(std::string());
  };
  root.console_command("channel")
      .help("channel (open|close|save|list|print) <channel_name>")
      .output(channel_pipe)
      .handler(list);
  root.console_command("list").input(channel_pipe).output(channel_pipe).help("list open channels").handler(list);

  root.console_command("open")
      .input(channel_pipe)
      .output(channel_pipe)
      .help("watch this channel in the console")
      .argument("channel_name", type::text(), "Channel to watch")
      .handler([&engine](CommandCall& call) -> CommandResult {
        if (!call.has("channel_name")) throw CommandSyntaxError("Channel name not specified");
        std::string name = channel_name(engine, call.get<std::string>("channel_name"));
        // The console channel cannot watch itself; the name is still handed on so chained commands
        // continue.
        if (name == "console") {
          call.print("Can't watch console channel in console");
          return channel_pipe(name);
        }
        engine.channel(name)->watch(engine.console_channel_ptr());
        call.print(fmt::format("Watching channel: {}", name));
        return channel_pipe(name);
      });

  root.console_command("close")
      .input(channel_pipe)
      .output(channel_pipe)
      .help("stop watching the channel in the console")
      .argument("channel_name", type::text(), "channel name")
      .handler([&engine](CommandCall& call) -> CommandResult {
        if (!call.has("channel_name")) throw CommandSyntaxError("Channel name not specified");
        std::string name = channel_name(engine, call.get<std::string>("channel_name"));
        auto ch = engine.channel(name);
        // The console is unwatched only when it is a watcher, so closing a channel that was never
        // opened just reports it.
        if (ch->is_watched_by(engine.console_channel())) {
          ch->unwatch(engine.console_channel_ptr());
          call.print(fmt::format("No longer watching channel: {}", name));
        } else {
          call.print(fmt::format("Channel {} not opened", name));
        }
        return channel_pipe(name);
      });

  root.console_command("print")
      .input(channel_pipe)
      .output(channel_pipe)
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
          // A printer is attached only when there is none or the stored one no longer watches, so
          // repeating `print` never adds a second printer to the same channel.
          if (!token || !ch->is_watching(token)) {
            token = ch->watch([&engine](std::string_view text) {
              std::string line(text);
              line += '\n';
              engine.print_stdout(line);
            });
            ch->set_printer_token(token);
            // For the console channel the token is also handed to the engine.
            if (name == "console") engine.set_stdout_printer_token(token);
          }
        }
        return channel_pipe(name);
      });
}

}  // namespace corvel
