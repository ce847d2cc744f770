/*
 * Registers `send` and `monitor` on the root context. Both take the selected bus from the can pipe
 * through incoming_bus. `send` parses cansend text and writes it to the open adapter handle.
 * `monitor` drives one CanMonitor that lives for the whole engine.
 */
#include "can/can_tool_commands.h"

#include <fmt/format.h>

#include "can/can_bus.h"
#include "can/can_monitor.h"
#include "can/errors.h"
#include "can/frame_text.h"
#include "can/pipes.h"
#include "candb/database.h"
#include "candb/errors.h"
#include "canio/bus.h"
#include "canio/errors.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel::can {

namespace {

std::shared_ptr<CanBus> incoming_bus(CommandCall& call) {
  auto bus = call.input(can_pipe);
  // once_per_line keeps a chain of sub-commands from printing "No CAN bus" more than once.
  if (!bus && call.once_per_line("can_no_bus_reported")) call.print(texts::no_bus);
  return bus;
}

}  // namespace

void register_can_tool_commands(Engine& engine) {
  Context& root = engine.root();
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  root.console_command("send")
      .input(can_pipe)
      .output(can_pipe)
      .help(tr("Send one frame: <id>#<data> as cansend writes it"))
      .long_help(tr(
          "3 hex digits make a standard identifier, 8 an extended one; the data is up to 8 bytes "
          "in hex ('.' between bytes allowed); R instead of the data sends a remote frame "
          "(R8: with length 8). Examples: 123#DEADBEEF, 18FEF100#01.02.03, 123#R"))
      .argument("frame", type::text(), tr("<id>#<data>, e.g. 123#DEADBEEF or 18FEF100#R"))
      .handler([&engine](CommandCall& call) -> CommandResult {
        // Without a frame the command is a syntax error, not a send.
        if (!call.has("frame")) throw CommandSyntaxError();
        auto bus = incoming_bus(call);
        // With no bus the empty pipe is handed on, so later commands in the line also find none.
        if (!bus) return can_pipe(bus);
        canio::Message frame;
        try {
          frame = parse_cansend(call.get<std::string>("frame"));
        } catch (const FrameTextError& e) {
          // The rule text of the parse error becomes the syntax error's message.
          throw CommandSyntaxError(e.what());
        }
        auto handle = bus->bus();
        // No adapter handle means the bus has not been started or has been closed.
        if (!handle) {
          call.error(fmt::format(
              fmt::runtime(engine.translate("CAN bus {} is not open: start it with \"can start\"")),
              bus->path()));
          return can_pipe(bus);
        }
        try {
          handle->send(frame);
        } catch (const canio::CanOperationError& e) {
          // A failed send is reported, but the bus is still handed on.
          call.error(fmt::format(fmt::runtime(engine.translate("Frame not sent: {}")), e.what()));
        }
        return can_pipe(bus);
      });

  // One monitor, created at registration, serves every call; the handler holds it by value.
  auto monitor = CanMonitor::create(engine);
  root.console_command("monitor")
      .input(can_pipe)
      .help(tr("Show the bus's frames on the console (candump's log lines)"))
      .argument("state", type::text(), tr("on or off"))
      .choices(std::vector<std::string>{"on", "off"})
      .option("dbc", std::nullopt, type::text(),
              tr("CAN database whose messages are decoded beside the frames"))
      .handler([monitor](CommandCall& call) {
        // Without a state word it only reports the current state.
        if (!call.has("state")) {
          call.print(monitor->is_on() ? fmt::format("Monitor on for {}", monitor->bus_path())
                                      : "Monitor off");
          return;
        }
        if (call.get<std::string>("state") == "off") {
          monitor->off();
          call.print("Monitor off");
          return;
        }
        auto bus = incoming_bus(call);
        if (!bus) return;
        std::shared_ptr<const candb::Database> database;
        if (call.has("dbc")) {
          const auto file = call.get<std::string>("dbc");
          try {
            // The DBC is loaded before the monitor changes, so a failed load leaves it as it was.
            database = std::make_shared<const candb::Database>(candb::load_dbc_file(file));
          } catch (const candb::DbcError& e) {
            call.error(e.what());
            return;
          }
          call.print(fmt::format("[raw]{}: {} messages to decode[/raw]", file,
                                 database->messages().size()));
        }
        // on drops any bus monitored before.
        monitor->on(bus, std::move(database));
        call.print(fmt::format("Monitor on for {}", bus->path()));
      });
}

}  // namespace corvel::can
