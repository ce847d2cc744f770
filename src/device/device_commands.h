#pragma once
// The device console commands, registered with the engine (always visible):
//   devinfo                         "Device <label>, address <address>" for the active device
//   device                          lists the device information records unless a command follows;
//                                   hands them on as type `device`
//   device add <key> [-l <label>]   creates a device from a record and makes it active (assigned)
//   device signals                  the active device's live values, one line each
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {
class Engine;
class Service;
}  // namespace corvel

namespace corvel::device {

void register_device_commands(Engine& engine);

// `device add`: creates the device of record `key` at the first free path named after its
// provider, adds it to domain `device` and activates it as assigned. Throws CommandSyntaxError
// "Invalid Device Info" for an unknown key and "Bad provider" when the record's provider is not
// registered; what the provider throws passes through.
std::shared_ptr<Service> add_device(Engine& engine, const std::string& key,
                                    const std::optional<std::string>& label = std::nullopt);

// The first of `base`, `base`1, `base`2, … at which no context exists.
std::string free_service_path(Engine& engine, const std::string& base);

// Whether a name read from the profile may be put into a command line as one word: letters,
// digits, "_", "-" and "." only, and not empty.
bool plain_name(std::string_view name);

}  // namespace corvel::device
