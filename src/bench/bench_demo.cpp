/*
 * Sets up the demo: the H-bridge module and the boot-loader device at their default addresses on
 * the demo channel, plus a CAN bus service that uses the demo adapter. put_on() leaves an existing
 * matching device in place. demo_bus_path() prefers a path that already names the demo adapter. As
 * a result, running the demo again reuses what an earlier run made.
 */
#include "bench/bench_demo.h"

#include <fmt/format.h>

#include "bench/bench.h"
#include "can/can_bus.h"
#include "engine/engine.h"
#include "engine/settings.h"

namespace corvel::bench {

namespace {

// Whether settings name the demo's adapter.
bool is_demo_adapter(const std::optional<std::string>& interface,
                     const std::optional<std::string>& channel) {
  // Both values must match, and a missing value never equals a demo name.
  return interface == demo_interface && channel == demo_channel;
}

std::shared_ptr<can::CanBus> bus_of_path(Engine& engine, const std::string& path) {
  for (const auto& service : engine.services("can"))
    if (service->path() == path) return std::dynamic_pointer_cast<can::CanBus>(service);
  return nullptr;
}

void put_on(Bench& bench, BenchKind kind, CommandCall& call) {
  const int address = default_address(kind);
  // A matching device already on the channel is reported instead of added again, which add() would
  // refuse as a taken address.
  if (auto index = bench.find(kind, address, demo_channel)) {
    call.print(fmt::format("Bench device {}: {} at {} on {} (already there)", *index,
                           to_string(kind), address, demo_channel));
    return;
  }
  const int index = bench.add(kind, address, demo_channel);
  call.print(fmt::format("Bench device {}: {} at {} on {}", index, to_string(kind), address,
                         demo_channel));
}

}  // namespace

std::string demo_bus_path(Engine& engine) {
  // can/0 is where users keep their own adapter, saved or not yet: the demo starts looking at 1.
  for (int n = 1;; ++n) {
    const std::string path = "can/" + std::to_string(n);
    if (engine.has_context(path)) {
      auto context = engine.get_context(path);
      if (auto bus = std::dynamic_pointer_cast<can::CanBus>(context);
          bus && is_demo_adapter(bus->attr<std::string>("can_interface"),
                                 bus->attr<std::string>("can_channel")))
        return path;
      // A live context on another adapter, or one that is not a CAN bus, is skipped.
      continue;
    }
    const Settings& settings = engine.settings();
    // A path with no live context and no saved settings is free.
    if (!settings.contains(path)) return path;
    auto stored = [&](const char* key) -> std::optional<std::string> {
      const Value value = settings.read_persistent(Value::Kind::Text, path, key);
      if (!value.is_text()) return std::nullopt;
      return value.as_text();
    };
    // Saved settings that name the demo adapter are taken as the demo's own earlier bus.
    if (is_demo_adapter(stored("can_interface"), stored("can_channel"))) return path;
  }
}

void run_bench_demo(Engine& engine, Bench& bench, CommandCall& call) {
  put_on(bench, BenchKind::hbridge, call);
  put_on(bench, BenchKind::bootloader, call);

  const std::string path = demo_bus_path(engine);
  auto bus = bus_of_path(engine, path);
  // An existing service at that path is reused rather than created a second time.
  const bool created = !bus;
  if (created) bus = can::CanBus::create(engine, path);
  // Set before the bus joins the domain or is selected: either may attach it, which checks the
  // driver.
  bus->set_attr("can_interface", Value(demo_interface));
  bus->set_attr("can_channel", Value(demo_channel));
  if (created) engine.add_service("can", bus);
  // The bus is activated only when it is not already the active one.
  if (engine.active_service("can") != bus) engine.activate("can", bus);
  bus->open_can();
  call.print(
      fmt::format("CAN bus {} ({} {}) started and selected", path, demo_interface, demo_channel));
}

}  // namespace corvel::bench
