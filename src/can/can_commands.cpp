#include "can/can_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "can/can_bus.h"
#include "can/errors.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel::can {

namespace {

using BusPtr = std::shared_ptr<CanBus>;

const std::vector<int64_t> bitrates = {100000, 125000, 250000, 500000, 1000000};

BusPtr active_bus(Engine& engine) { return std::dynamic_pointer_cast<CanBus>(engine.active_service("can")); }

// The bus at `path`, created and added to the domain when there is none.
BusPtr bus_at(Engine& engine, const std::string& path) {
  for (const auto& service : engine.services("can"))
    if (service->path() == path)
      if (auto bus = std::dynamic_pointer_cast<CanBus>(service)) return bus;
  auto bus = CanBus::create(engine, path);
  engine.add_service("can", bus);
  return bus;
}

// The bus handed on by `can` (or `trace`); prints "No CAN bus" when there is none, once a line.
BusPtr incoming_bus(CommandCall& call) {
  const auto* bus = std::any_cast<BusPtr>(&call.data);
  if (bus && *bus) return *bus;
  if (call.post_data && call.post_data->emplace("can_no_bus_reported", true).second) call.print(texts::no_bus);
  return nullptr;
}

}  // namespace

void register_can_commands(Engine& engine) {
  Context& root = engine.root();
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  std::vector<Value> bitrate_choices(bitrates.begin(), bitrates.end());
  root.console_command("can\\d*")
      .regex()
      .help(tr("CAN commands and modifiers"))
      .output("can")
      .option("bitrate", 'b', type::whole(), tr("Bitrate (bits per second)"))
      .choices(bitrate_choices)
      .handler([&engine](CommandCall& call) -> CommandResult {
        // The pattern matches at the start of the word: only digits may follow "can".
        const std::string digits = call.command.substr(std::min<size_t>(3, call.command.size()));
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
          throw CommandMatchRejected();
        std::optional<int64_t> bitrate;
        if (call.has("bitrate")) {
          bitrate = call.get<int64_t>("bitrate");
          if (std::find(bitrates.begin(), bitrates.end(), *bitrate) == bitrates.end())
            throw CommandSyntaxError(fmt::format("bitrate must be one of {}", fmt::join(bitrates, ", ")));
        }
        if (!digits.empty()) {
          auto bus = bus_at(engine, "can/" + digits);
          if (engine.active_service("can") != bus) engine.activate("can", bus);
        }
        auto bus = active_bus(engine);
        if (bus && bitrate) bus->set_attr("bitrate", Value(*bitrate));
        return {"can", bus};
      });

  root.console_command("detect")
      .input("can")
      .help(tr("Detect available configurations"))
      .handler([](CommandCall& call) {
        if (auto bus = incoming_bus(call)) bus->get_can_channels(*call.channel);
      });

  root.console_command("start")
      .input("can")
      .output("can")
      .help(tr("Start CAN"))
      .option("tries", 't', type::whole(), tr("Maximum number of connection attempts"))
      .default_value(3)
      .handler([](CommandCall& call) -> CommandResult {
        const int64_t tries = call.get_or<int64_t>("tries", 3);
        if (tries < 1) throw CommandSyntaxError("tries must be at least 1");
        auto bus = incoming_bus(call);
        if (bus) {
          bus->set_max_tries(static_cast<int>(std::min<int64_t>(tries, 1000)));
          bus->open_can();
        }
        return {"can", bus};
      });

  root.console_command("stop")
      .input("can")
      .output("can")
      .help(tr("Disconnect from CAN"))
      .handler([](CommandCall& call) -> CommandResult {
        auto bus = incoming_bus(call);
        if (bus) bus->close_can();
        return {"can", bus};
      });

  root.console_command("trace")
      .input("can")
      .output("cantrace")
      .help(tr("Handle CAN recording"))
      .handler([](CommandCall& call) -> CommandResult { return {"cantrace", incoming_bus(call)}; });

  root.console_command("start")
      .input("cantrace")
      .output("cantrace")
      .help(tr("Begin recording to file"))
      .argument("path", type::text(), tr("File path for output"))
      .handler([](CommandCall& call) -> CommandResult {
        if (!call.has("path")) throw CommandSyntaxError();
        auto bus = incoming_bus(call);
        if (bus) bus->start_trace(call.get<std::string>("path"));
        return {"cantrace", bus};
      });

  root.console_command("stop")
      .input("cantrace")
      .output("cantrace")
      .help(tr("Stop recording trace"))
      .handler([](CommandCall& call) -> CommandResult {
        auto bus = incoming_bus(call);
        if (bus) bus->stop_trace();
        return {"cantrace", bus};
      });
}

}  // namespace corvel::can
