/*
 * Registers the "hbridge" console command and the "control" and "port" commands that take its
 * output, all driving one shared ControlSender. "hbridge" alone prints whether control is on, the
 * frame's identifier and each port's command; in every case it passes the sender on through
 * hbridge_pipe, which is how "control" and "port" reach it. Argument ranges are checked in the
 * command layer, and a ControlError from the sender becomes a command error instead of
 * propagating.
 */
#include "hbridge/device/hbridge_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "device/data_signal.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "hbridge/device/control_sender.h"

namespace corvel::hbridge {

namespace {

// The pipe carries the sender from "hbridge" to the command that follows it.
inline const PipeType<std::shared_ptr<ControlSender>> hbridge_pipe{"hbridge"};

std::string lower(std::string text) {
  // Casts to unsigned char so std::tolower never sees a negative value.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A port direction in any letter case, handed on as the database's label.
Converter direction_type() {
  return {"direction",
          [](const Value& v) -> Value {
            // Matching ignores case and returns the database's spelling, e.g. "FORWARD" becomes
            // "Forward".
            const std::string word = lower(v.str());
            for (const auto& d : port_directions)
              if (lower(d) == word) return Value(d);
            throw ConversionError("must be one of Coast, Forward, Reverse, Brake");
          },
          {}};
}

std::string port_text(int port, const PortCommand& command) {
  // Duty goes through the same number formatting as device signal values.
  return fmt::format("Port {}: {} {} %", port, command.direction,
                     device::format_signal_number(command.duty));
}

}  // namespace

void register_hbridge_commands(Engine& engine, std::shared_ptr<ControlSender> sender) {
  Context& root = engine.root();
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  root.console_command("hbridge")
      .help(tr("H-bridge module commands"))
      .output(hbridge_pipe)
      .handler([&engine, sender](CommandCall& call) -> CommandResult {
        // With a subcommand following, nothing is printed; the sender is still handed on.
        if (!call.has_remainder()) {
          // On is judged by identifier(), which is set while the sender holds a task.
          if (auto id = sender->identifier()) {
            call.print(fmt::format(
                fmt::runtime(engine.translate("H-bridge control on: HBCTRL1 0x{:08X} every {} ms")),
                *id, ControlSender::period.count()));
            const auto ports = sender->ports();
            for (int port = 1; port <= 4; ++port) call.print(port_text(port, ports[port - 1]));
          } else {
            call.print(engine.translate("H-bridge control off"));
          }
        }
        return hbridge_pipe(sender);
      });

  root.console_command("control")
      .input(hbridge_pipe)
      .help(tr("Start or stop sending port commands to the active H-bridge module"))
      .all_arguments_required()
      .argument("state", type::text(), tr("on or off"))
      .choices(std::vector<Value>{Value("on"), Value("off")})
      .handler([&engine](CommandCall& call) {
        auto sender = call.input(hbridge_pipe);
        // The choices limit state to "on" or "off", so anything but "off" starts control; stopping
        // prints off whether or not control was on.
        if (call.get<std::string>("state") == "off") {
          sender->stop();
          call.print(engine.translate("H-bridge control off"));
          return;
        }
        try {
          // When control is already on, start() changes nothing and returns the identifier in use.
          const uint32_t id = sender->start();
          call.print(fmt::format(
              fmt::runtime(engine.translate("H-bridge control on: HBCTRL1 0x{:08X} every {} ms")),
              id, ControlSender::period.count()));
        } catch (const ControlError& e) {
          // Only ControlError becomes a command error; other exceptions pass on to the console.
          call.error(e.what());
        }
      });

  root.console_command("port")
      .input(hbridge_pipe)
      .help(tr("Set the direction and duty cycle of one port of the active H-bridge module"))
      .all_arguments_required()
      .argument("port", type::ranged_int(1, 4), tr("port number, 1 to 4"))
      .argument("direction", direction_type(), tr("Coast, Forward, Reverse or Brake"))
      .argument("duty", type::real(), tr("duty cycle in percent, 0 to 100"))
      .handler([](CommandCall& call) {
        auto sender = call.input(hbridge_pipe);
        // ranged_int has already limited the value to 1 to 4, so the cast loses nothing.
        const int port = static_cast<int>(call.get<int64_t>("port"));
        const double duty = call.get<double>("duty");
        // Checked here as well, so an out-of-range or NaN duty is a syntax error; the negated
        // range test is what catches NaN, which fails every comparison.
        if (!(duty >= 0.0 && duty <= 100.0))
          throw CommandSyntaxError("duty must lie between 0 and 100");
        try {
          sender->set_port(port, call.get<std::string>("direction"), duty);
          // Prints the stored command, which carries the duty rounded to 0.1, not the typed value.
          call.print(port_text(port, sender->ports()[port - 1]));
        } catch (const ControlError& e) {
          call.error(e.what());
        }
      });
}

}  // namespace corvel::hbridge
