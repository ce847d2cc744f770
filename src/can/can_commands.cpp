/*
 * Registers the console commands of the can domain. "can" or "can<n>" picks a bus and passes it on
 * through can_pipe to detect, start, stop and trace. trace switches to cantrace_pipe, whose own
 * start and stop control recording. Each handler takes the bus from the pipe and prints "No CAN
 * bus" at most once per line when there is none.
 */
#include "can/can_commands.h"

#include <algorithm>

#include "can/can_bus.h"
#include "can/errors.h"
#include "can/pipes.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel::can {

namespace {

using BusPtr = std::shared_ptr<CanBus>;

// The result is null when no service is active or the active one is not a CanBus.
BusPtr active_bus(Engine& engine) { return std::dynamic_pointer_cast<CanBus>(engine.active_service("can")); }

// The bus at `path`, created and added to the domain when there is none.
BusPtr bus_at(Engine& engine, const std::string& path) {
  // A path that is already used by a service of another type fails the cast, and a new bus is
  // created for it.
  for (const auto& service : engine.services("can"))
    if (service->path() == path)
      if (auto bus = std::dynamic_pointer_cast<CanBus>(service)) return bus;
  auto bus = CanBus::create(engine, path);
  engine.add_service("can", bus);
  return bus;
}

// The bus handed on through `pipe`; prints "No CAN bus" when there is none, once a line.
BusPtr incoming_bus(CommandCall& call, const PipeType<BusPtr>& pipe) {
  auto bus = call.input(pipe);
  // The once-per-line key keeps a chain such as "can start" from printing the message twice.
  if (!bus && call.once_per_line("can_no_bus_reported")) call.print(texts::no_bus);
  return bus;
}

}  // namespace

void register_can_commands(Engine& engine) {
  Context& root = engine.root();
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  root.console_command("can\\d*")
      .regex()
      .help(tr("CAN commands and modifiers"))
      .output(can_pipe)
      .option("bitrate", 'b', type::whole(), tr("Bitrate (bits per second)"))
      .choices(CanBus::bitrates)
      .handler([&engine](CommandCall& call) -> CommandResult {
        // The pattern matches at the start of the word: only digits may follow "can".
        const std::string digits = call.command.substr(std::min<size_t>(3, call.command.size()));
        // A word such as "cancel" also matches the regex at its start. It is rejected here so that
        // the match is given up. "can12" yields digits "12" and selects or creates can/12.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
          throw CommandMatchRejected();
        if (!digits.empty()) {
          auto bus = bus_at(engine, "can/" + digits);
          // The bus is activated only when it differs from the active one. A bare "can" keeps the
          // current active bus.
          if (engine.active_service("can") != bus) engine.activate("can", bus);
        }
        auto bus = active_bus(engine);
        // Only the stored setting changes, so the new bitrate applies at the next open.
        if (bus && call.has("bitrate")) bus->set_attr("bitrate", call.value("bitrate"));
        // A null bus is passed on too, and the next command reports it.
        return can_pipe(bus);
      });

  root.console_command("detect")
      .input(can_pipe)
      .help(tr("Detect available configurations"))
      .handler([](CommandCall& call) {
        if (auto bus = incoming_bus(call, can_pipe)) bus->get_can_channels(*call.channel);
      });

  root.console_command("start")
      .input(can_pipe)
      .output(can_pipe)
      .help(tr("Start CAN"))
      .option("tries", 't', type::whole(), tr("Maximum number of connection attempts"))
      .default_value(3)
      .handler([](CommandCall& call) -> CommandResult {
        const int64_t tries = call.get<int64_t>("tries");
        // The count is checked before any bus is looked up. Values above 1000 are cut to 1000
        // before narrowing to int.
        if (tries < 1) throw CommandSyntaxError("tries must be at least 1");
        auto bus = incoming_bus(call, can_pipe);
        if (bus) {
          bus->set_max_tries(static_cast<int>(std::min<int64_t>(tries, 1000)));
          bus->open_can();
        }
        return can_pipe(bus);
      });

  root.console_command("stop")
      .input(can_pipe)
      .output(can_pipe)
      .help(tr("Disconnect from CAN"))
      .handler([](CommandCall& call) -> CommandResult {
        auto bus = incoming_bus(call, can_pipe);
        if (bus) bus->close_can();
        return can_pipe(bus);
      });

  // This passes the same bus on under cantrace_pipe, so a following start or stop acts on
  // recording instead of the connection.
  root.console_command("trace")
      .input(can_pipe)
      .output(cantrace_pipe)
      .help(tr("Handle CAN recording"))
      .handler([](CommandCall& call) -> CommandResult { return cantrace_pipe(incoming_bus(call, can_pipe)); });

  // This second "start" is told apart from the connection start only by its input pipe.
  root.console_command("start")
      .input(cantrace_pipe)
      .output(cantrace_pipe)
      .help(tr("Begin recording to file"))
      .argument("path", type::text(), tr("File path for output"))
      .handler([](CommandCall& call) -> CommandResult {
        // The path is checked before the bus lookup, so a missing path is a syntax error even when
        // no bus exists.
        if (!call.has("path")) throw CommandSyntaxError();
        auto bus = incoming_bus(call, cantrace_pipe);
        if (bus) bus->start_trace(call.get<std::string>("path"));
        return cantrace_pipe(bus);
      });

  root.console_command("stop")
      .input(cantrace_pipe)
      .output(cantrace_pipe)
      .help(tr("Stop recording trace"))
      .handler([](CommandCall& call) -> CommandResult {
        auto bus = incoming_bus(call, cantrace_pipe);
        if (bus) bus->stop_trace();
        return cantrace_pipe(bus);
      });
}

}  // namespace corvel::can
