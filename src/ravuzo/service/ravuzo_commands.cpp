/*
 * Registers the loader's console commands on a target and turns each into a call on the
 * RAVuzoService that `ravuzo` hands down the pipe. The parent `ravuzo` looks up the engine's
 * active "ravuzo" service. Every subcommand takes that service from its input and reports when it
 * is missing. It then passes the device address, the loader command and the console line's channel
 * to the service, which sends its answer to that channel later. The query subcommands are built
 * from one table, so they differ only in word, help text, loader command and time-out.
 */
#include "ravuzo/service/ravuzo_commands.h"

#include "engine/channel.h"
#include "engine/engine.h"
#include "ravuzo/service/pipes.h"
#include "ravuzo/service/ravuzo_service.h"
#include "ravuzo/service/sequence_times.h"
#include "ravuzo/service/texts.h"

namespace corvel::ravuzo {

namespace {

using ServicePtr = std::shared_ptr<RAVuzoService>;

// The service handed on by `ravuzo`; says "No loader service" once a line when there is none.
ServicePtr incoming(CommandCall& call) {
  // A null here means either that no "ravuzo" service is active or that the cast in the `ravuzo`
  // handler failed; the notice is printed at most once for the console line.
  auto service = call.input(ravuzo_pipe);
  if (!service && call.once_per_line("ravuzo_no_service")) call.print(texts::no_service);
  return service;
}

// The service prints answers and time-outs after the handler has returned, so it gets shared
// ownership of the channel; a call without a channel yields null.
std::shared_ptr<Channel> channel_of(const CommandCall& call) {
  return call.channel ? call.channel->shared_from_this() : nullptr;
}

// One row of the query table below: subcommand word, untranslated help text, loader command and
// answer time-out in seconds.
struct QueryKind {
  const char* word;
  const char* help;
  RAVuzoCommand command;
  double timeout;
};

}  // namespace

void register_ravuzo_commands(Context& target) {
  Engine& engine = target.engine();
  auto tr = [&engine](const char* text) { return engine.translate(text); };
  // Addresses 0 to 253. The range check makes the later int64-to-int cast lose nothing.
  const auto address = [] { return type::ranged_int(0, 253); };

  target.console_command("ravuzo")
      .help("Quenlar bootloader commands")
      .output(ravuzo_pipe)
      .handler([&engine](CommandCall&) -> CommandResult {
        return ravuzo_pipe(std::dynamic_pointer_cast<RAVuzoService>(engine.active_service("ravuzo")));
      });

  target.console_command("scan")
      .input(ravuzo_pipe)
      .help(tr("Scan for boot devices"))
      .handler([](CommandCall& call) {
        if (auto service = incoming(call)) service->scan(channel_of(call));
      });

  const QueryKind queries[] = {
      {"jump", "Exit bootloader and return to application", RAVuzoCommand::JUMP_TO_APP, query_timeout},
      {"oeminfo", "Show OEM information", RAVuzoCommand::READ_OEM_INFO, query_timeout},
      {"appinfo", "Show application information", RAVuzoCommand::READ_APP_INFO, query_timeout},
      {"bootinfo", "Show bootloader information", RAVuzoCommand::READ_BOOT_INFO, query_timeout},
      {"erase", "Erase application", RAVuzoCommand::ERASE_FLASH, erase_timeout},
  };
  for (const auto& kind : queries) {
    target.console_command(kind.word)
        .input(ravuzo_pipe)
        .output(ravuzo_pipe)
        .help(tr(kind.help))
        .all_arguments_required()
        .argument("address", address(), tr("Device address"))
        .handler([kind](CommandCall& call) -> CommandResult {
          if (auto service = incoming(call)) {
            // Only ERASE_FLASH carries a payload, the 8 bytes of erase_all. The job name for it
            // becomes "ravuzo-erase-timeout", and its time-out is erase_timeout instead of
            // query_timeout.
            auto payload = kind.command == RAVuzoCommand::ERASE_FLASH ? RAVuzoService::erase_all()
                                                                      : std::vector<uint8_t>{};
            service->query(static_cast<int>(call.get<int64_t>("address")), kind.command, std::move(payload),
                           std::string("ravuzo-") + kind.word + "-timeout", kind.timeout, channel_of(call));
          }
          return ravuzo_pipe(nullptr);
        });
  }

  target.console_command("program")
      .input(ravuzo_pipe)
      .output(ravuzo_pipe)
      .help(tr("Update application firmware"))
      .long_help(tr("Erases the device's flash, sends the image's Intel HEX records 16 at a time, starts the "
                    "application and checks the version it reports. The flash is always erased first: "
                    "--erase is accepted and changes nothing."))
      .all_arguments_required()
      .argument("address", address(), tr("Device address"))
      .argument("file", type::text(), tr("Firmware image file (Intel HEX or binary)"))
      .option("erase", 'e', type::flag(), tr("Erase first (always done; accepted and without effect)"))
      .handler([](CommandCall& call) -> CommandResult {
        if (auto service = incoming(call))
          service->program(static_cast<int>(call.get<int64_t>("address")), call.get<std::string>("file"),
                           channel_of(call), call.flag("erase"));
        return ravuzo_pipe(nullptr);
      });
}

}  // namespace corvel::ravuzo
