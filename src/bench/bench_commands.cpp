/*
 * Registers the bench commands on the engine's root context. "bench" prints the listing when
 * nothing follows it and passes the shared Bench on through bench_pipe. "add", "remove", "fault"
 * and "demo" take it back with call.input(bench_pipe) and call into Bench. Each action runs inside
 * reported(), so a BenchError becomes the command's error line while any other exception passes
 * through.
 */
#include "bench/bench_commands.h"

#include <fmt/format.h>

#include "bench/bench.h"
#include "bench/bench_demo.h"
#include "bench/pipes.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel::bench {

namespace {

void print_list(const Bench& bench, CommandCall& call) {
  const auto rows = bench.list();
  if (rows.empty()) {
    call.print("No bench devices");
    return;
  }
  call.print("Bench devices:");
  // The header and the rows share one format, so the columns line up.
  call.print(fmt::format("[raw]{:>5}  {:<10}  {:>7}  {:<8}  {:<20}  {}[/raw]", "Index", "Kind",
                         "Address", "Channel", "State", "Fault"));
  for (const auto& row : rows)
    call.print(fmt::format("[raw]{:>5}  {:<10}  {:>7}  {:<8}  {:<20}  {}[/raw]", row.index,
                           to_string(row.kind), row.address, row.channel, row.state, row.fault));
}

// Turns the bench's refusals into the console's error line; the line ends there.
template <class F>
void reported(CommandCall& call, F&& action) {
  // Only BenchError is caught; other exceptions, such as those a device constructor throws,
  // propagate.
  try {
    action();
  } catch (const BenchError& e) {
    call.error(e.what());
  }
}

}  // namespace

void register_bench_commands(Engine& engine, const std::shared_ptr<Bench>& bench) {
  Context& root = engine.root();
  // Help texts go through the engine's translation.
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  root.console_command("bench")
      .help(tr("Simulated devices on virtual CAN channels"))
      .output(bench_pipe)
      .handler([bench](CommandCall& call) -> CommandResult {
        // With a remainder such as "add hbridge", the listing is skipped and the bench goes on to
        // the subcommand.
        if (!call.has_remainder()) print_list(*bench, call);
        return bench_pipe(bench);
      });

  root.console_command("add")
      .input(bench_pipe)
      .help(tr("Put a simulated device on the bench"))
      .argument("kind", type::text(), tr("Kind of device: hbridge, bootloader or node"))
      .choices(kind_names())
      .argument("address", type::ranged_int(0, 253),
                tr("Its J1939 address (208, 128 or 100 unless given)"))
      .option("channel", 'c', type::text(), tr("Virtual CAN channel"))
      .default_value(Value(Bench::default_channel))
      .handler([](CommandCall& call) {
        // A missing kind is a syntax error, not a bench refusal.
        if (!call.has("kind")) throw CommandSyntaxError();
        auto bench = call.input(bench_pipe);
        // The choices list limits the argument to the three names, and to_bench_kind maps each of
        // them.
        const BenchKind kind = *to_bench_kind(call.get<std::string>("kind"));
        // Without an address, the kind's default is used, e.g. 208 for hbridge. The range type
        // keeps the value within 0 to 253, so the cast to int preserves it.
        const int address =
            static_cast<int>(call.get_or<int64_t>("address", default_address(kind)));
        const auto channel = call.get<std::string>("channel");
        // The confirmation prints only when add() returned without throwing.
        reported(call, [&] {
          const int index = bench->add(kind, address, channel);
          call.print(fmt::format("Bench device {}: {} at {} on {}", index, to_string(kind), address,
                                 channel));
        });
      });

  root.console_command("remove")
      .input(bench_pipe)
      .help(tr("Take a simulated device off the bench"))
      .argument("index", type::whole(), tr("Its number in the bench listing"))
      .handler([](CommandCall& call) {
        if (!call.has("index")) throw CommandSyntaxError();
        auto bench = call.input(bench_pipe);
        const auto index = call.get<int64_t>("index");
        reported(call, [&] {
          bench->remove(static_cast<int>(index));
          call.print(fmt::format("Bench device {} removed", index));
        });
      });

  root.console_command("fault")
      .input(bench_pipe)
      .help(tr("Switch a simulated device into a fault, or back with none"))
      .argument("index", type::whole(), tr("Its number in the bench listing"))
      .argument("fault", type::text(), tr("One of the faults its kind offers, or none"))
      .choices(fault_choices())
      .handler([](CommandCall& call) {
        if (!call.has("index") || !call.has("fault")) throw CommandSyntaxError();
        auto bench = call.input(bench_pipe);
        const auto index = call.get<int64_t>("index");
        const auto fault = call.get<std::string>("fault");
        reported(call, [&] {
          bench->set_fault(static_cast<int>(index), fault);
          // "none" gets its own confirmation wording.
          call.print(fault == "none" ? fmt::format("Bench device {} runs normally", index)
                                     : fmt::format("Bench device {}: fault {}", index, fault));
        });
      });

  root.console_command("demo")
      .input(bench_pipe)
      .help(tr("An H-bridge module and a boot-loader device on vcan0, with a CAN bus of their own"))
      .handler([&engine](CommandCall& call) {
        auto bench = call.input(bench_pipe);
        // A BenchError from the demo's device setup becomes the error line.
        reported(call, [&] { run_bench_demo(engine, *bench, call); });
      });
}

}  // namespace corvel::bench
