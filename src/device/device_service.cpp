/*
 * Gives a device service a source address read from its `address` attribute and a wall-clock time
 * built from the engine's clock plus an offset fixed at construction. apply_choices copies the
 * complete provider choices onto any service.
 */
#include "device/device_service.h"

#include <chrono>

#include "engine/engine.h"

namespace corvel::device {

namespace {

double system_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

DeviceService::DeviceService(Engine& engine, std::string path,
                             std::optional<std::string> registered_path)
    : Service(engine, std::move(path), std::move(registered_path)),
      m_epoch_offset(system_seconds() - engine.clock().now()) {}

std::optional<int64_t> DeviceService::address() const {
  const Value v = attr_value("address");
  if (v.is_int()) return v.as_int();
  return std::nullopt;
}

double DeviceService::now() const {
  return m_epoch_offset + m_engine.clock().now();
}

void apply_choices(Service& service, const ProviderChoices& choices) {
  for (const auto& choice : choices) {
    if (!choice.complete()) continue;
    if (choice.attr == "label")
      service.set_label(choice.default_value.str());
    else
      service.set_attr(choice.attr, choice.default_value);
  }
}

}  // namespace corvel::device
