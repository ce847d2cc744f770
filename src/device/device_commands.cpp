/*
 * Implements the device console commands and the helpers that they and the device plug-in use.
 * Records are read from the registry under device_info_prefix, the active device comes from the
 * engine's "device" domain, and a created device gets a free context path before being added and
 * activated. The `device` command always passes the record list down device_pipe, which `add` and
 * `signals` take as input, so those run as its subcommands.
 */
#include "device/device_commands.h"

#include <fmt/format.h>

#include <cctype>

#include "device/device_info.h"
#include "device/device_service.h"
#include "device/pipes.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace corvel::device {

namespace {

const std::string device_domain = "device";

// The records in registry order, with their keys.
std::vector<std::pair<std::string, std::shared_ptr<const DeviceInfo>>> device_records(
    Engine& engine) {
  // Keeps only registry matches that are DeviceInfo objects and strips the prefix, so
  // "dev_info/simulator_info" yields the key "simulator_info".
  std::vector<std::pair<std::string, std::shared_ptr<const DeviceInfo>>> out;
  const std::string prefix = device_info_prefix;
  for (const auto& match : engine.find(prefix))
    if (auto info = std::dynamic_pointer_cast<const DeviceInfo>(match.object))
      out.emplace_back(match.path.substr(prefix.size()), info);
  return out;
}

void print_records(Engine& engine, CommandCall& call) {
  call.print(engine.translate("Devices"));
  for (const auto& [key, info] : device_records(engine)) {
    const auto& f = info->fields();
    std::string line = fmt::format("[bold]{}[normal]", key);
    // Friendly name and extended info are translated; the provider path is shown as stored.
    if (!f.friendly_name.empty())
      line += fmt::format(" [blue]{}[normal]", engine.translate(f.friendly_name));
    if (!f.provider.empty()) line += fmt::format(" [red]{}[normal]", f.provider);
    call.print(line);
    if (!f.extended_info.empty()) call.print(engine.translate(f.extended_info));
  }
}

std::string address_text(const Service& service) {
  const Value v = service.attr_value("address");
  return v.str();
}

void print_signals(Engine& engine, CommandCall& call) {
  auto active = engine.active_service(device_domain);
  if (!active) {
    call.error(engine.translate("No active device"));
    return;
  }
  auto device = std::dynamic_pointer_cast<DeviceService>(active);
  // A service that is not a DeviceService lists no signals rather than failing.
  const auto values = device ? device->data_signals() : std::vector<DataSignal>{};
  if (values.empty()) {
    call.print(fmt::format(fmt::runtime(engine.translate("Device {} has no live signals")),
                           active->text()));
    return;
  }
  // Only reached with a non-empty list, which implies that the cast above succeeded.
  const double now = device->now();
  for (const auto& s : values) {
    std::string line = s.name() + " " + s.value_as_text();
    if (s.unit() && !s.unit()->empty()) line += " " + *s.unit();
    // Validity is judged against the device's own clock, so a simulated or test clock decides
    // staleness.
    if (!s.is_valid(now)) line += " " + engine.translate("stale");
    call.print("[raw]" + line + "[/raw]");
  }
}

}  // namespace

std::string free_service_path(Engine& engine, const std::string& base) {
  std::string path = base;
  // Each candidate appends a number to the original base: with "simulator" taken this gives
  // "simulator1", then "simulator2", not "simulator12".
  for (int i = 1; engine.has_context(path); ++i) path = base + std::to_string(i);
  return path;
}

bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  // The byte goes through unsigned char because isalnum is undefined for negative values other
  // than EOF.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return false;
  return true;
}

std::shared_ptr<Service> add_device(Engine& engine, const std::string& key,
                                    const std::optional<std::string>& label) {
  auto info = engine.lookup_as<const DeviceInfo>(device_info_prefix + key);
  if (!info) throw CommandSyntaxError(engine.translate("Invalid Device Info"));
  const std::string& provider_path = info->provider();
  auto provider = engine.lookup_as<const ServiceProvider>(provider_path);
  if (!provider) throw CommandSyntaxError(engine.translate("Bad provider"));
  // With a label, the record's label choice is replaced or added; without one, the record's
  // choices go to the provider unchanged.
  const ProviderChoices choices = label ? info->choices_with_label(*label) : info->fields().choices;
  // The new path is named after the provider path's last segment.
  const std::string path = free_service_path(engine, last_segment(provider_path));
  auto service = provider->make(engine, path, choices);
  // If the provider throws, nothing has been added to the engine yet.
  engine.add_service(device_domain, service, provider_path);
  // The first device of the domain is active already; only its assigned step is missing.
  if (engine.active_service(device_domain) == service)
    engine.set_service_lifecycle(*service, ServiceLifecycle::Assigned);
  else
    engine.activate(device_domain, service, true);
  return service;
}

void register_device_commands(Engine& engine) {
  Context& root = engine.root();
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  root.console_command("devinfo")
      .help(tr("Show current device info"))
      .handler([&engine](CommandCall& call) {
        auto active = engine.active_service(device_domain);
        if (!active) {
          call.error(engine.translate("No active device"));
          return;
        }
        call.print(fmt::format("Device {}, address {}", active->text(), address_text(*active)));
      });

  root.console_command("device")
      .help(tr("Show device providers"))
      .output(device_pipe)
      .handler([&engine](CommandCall& call) -> CommandResult {
        // Records are printed only when `device` is given alone; when a subcommand follows, the
        // list is only handed on.
        if (!call.has_remainder()) print_records(engine, call);
        DeviceInfoList records;
        for (auto& [key, info] : device_records(engine)) records.push_back(info);
        return device_pipe(std::move(records));
      });

  root.console_command("add")
      .input(device_pipe)
      .help(tr("Start a device"))
      .all_arguments_required()
      .argument("name", type::text(), tr("key of the device information record"))
      .option("label", 'l', type::text(), tr("optional label for service to start"))
      .handler([&engine](CommandCall& call) {
        std::optional<std::string> label;
        if (call.has("label")) label = call.get<std::string>("label");
        // The returned service is not needed here; add_device has already activated it.
        add_device(engine, call.get<std::string>("name"), label);
      });

  root.console_command("signals")
      .input(device_pipe)
      .help(tr("Show the active device's live values"))
      .handler([&engine](CommandCall& call) { print_signals(engine, call); });
}

}  // namespace corvel::device
