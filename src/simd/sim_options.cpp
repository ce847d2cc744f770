/*
 * Turns the corvel-sim command line into SimOptions, or into a SimExit that carries a status and
 * the texts to print, without printing or exiting itself. parse_sim_options reads the words once,
 * from left to right. Each long option may take its value after '=' or from the next word. A
 * device option attaches to the bus named by the last --bus before it, or to DEFAULT_BUS when no
 * --bus came first. Range checks go through parse_int and device options are looked up in one
 * table, so every device option shares the same value and address rules.
 */
#include "simd/sim_options.h"

#include <algorithm>
#include <charconv>

namespace corvel::simd {

namespace {

// Begins the usage line and prefixes every error message.
constexpr const char* program = "corvel-sim";

struct DeviceOption {
  const char* name;
  DeviceKind kind;
};
// Searched in order by the parser. A new device option needs a row here, a DeviceKind value and a
// case in to_string.
constexpr DeviceOption device_options[] = {
    {"--node", DeviceKind::NODE},
    {"--hbridge", DeviceKind::HBRIDGE},
    {"--bootloader", DeviceKind::BOOTLOADER},
};

// Example: usage_error("x") gives status 2, empty out and err "corvel-sim: x\nTry 'corvel-sim
// --help'.\n".
SimExit usage_error(const std::string& message) {
  return {2, "", std::string(program) + ": " + message + "\nTry '" + program + " --help'.\n"};
}

// Accepts only when from_chars consumes the whole text and the value lies in [low, high]. So
// "12a", " 5", "" and numbers too large for int give nullopt. Example: parse_int("254", 0, 253)
// fails on the range, while parse_int("253", 0, 253) gives 253.
std::optional<int> parse_int(const std::string& text, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high)
    return std::nullopt;
  return value;
}

}  // namespace

// The final return is reached only for a value that is none of the three enumerators.
const char* to_string(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::NODE:
      return "node";
    case DeviceKind::HBRIDGE:
      return "hbridge";
    case DeviceKind::BOOTLOADER:
      return "bootloader";
  }
  return "device";
}

std::string sim_usage() {
  return std::string("Usage: ") + program +
         " [--listen HOST:PORT] [--bus NAME] [--hbridge ADDR]... [--bootloader ADDR]...\n"
         "                  [--node ADDR]... [--max-clients N] [-v]\n"
         "A socketcand daemon whose buses carry simulated bench devices. Clients (python-can's\n"
         "socketcand interface, Corvel with can_interface socketcand and channel\n"
         "<bus>@<host>:<port>) share each bus and see each other's frames and the devices'.\n"
         "\n"
         "  --listen HOST:PORT  where to listen (default 127.0.0.1:29536; port 0 takes a free "
         "port,\n"
         "                      the log line \"Listening on HOST:PORT\" tells which)\n"
         "  --bus NAME          serve bus NAME; the devices named after it sit on it (repeatable;\n"
         "                      default vcan0)\n"
         "  --hbridge ADDR      a simulated 58207 H-bridge module at address ADDR (usually 208)\n"
         "  --bootloader ADDR   a simulated device in its boot loader at ADDR (usually 128)\n"
         "  --node ADDR         a simulated J1939 node at ADDR (usually 100)\n"
         "                      (addresses 0-253; each device option may be repeated)\n"
         "  --max-clients N     connections served at once (default 16)\n"
         "  -v, --verbose       log every request a client makes\n"
         "  -h, --help          show this text\n"
         "Stops on SIGINT or SIGTERM.\n";
}

// The first error stops parsing and is returned, so later words are not looked at.
std::variant<SimOptions, SimExit> parse_sim_options(const std::vector<std::string>& args) {
  SimOptions options;
  std::optional<std::string> current_bus;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only words beginning with "--" are split, at the first '='. Example: "--bus=a=b" gives name
    // "--bus" and value "a=b". A short word such as "-v=1" stays whole and ends as an unknown
    // option.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Without an inline value this advances i. The next word is then taken as the value even if it
    // starts with a dash, and it is never parsed as an option.
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };

    // Returns at once, so words after --help are not checked. An error in a word before it has
    // already been returned.
    if (name == "-h" || name == "--help") return SimExit{0, sim_usage(), ""};
    if (name == "-v" || name == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (name == "--listen") {
      const auto text = value();
      if (!text) return usage_error("--listen needs HOST:PORT");
      const auto address = canio::socketcand::parse_host_port(*text, options.listen);
      if (!address)
        return usage_error("invalid listen address '" + *text + "': expected HOST:PORT");
      options.listen = *address;
      continue;
    }
    if (name == "--bus") {
      const auto text = value();
      if (!text) return usage_error("--bus needs a bus name");
      if (!canio::socketcand::valid_bus_name(*text))
        return usage_error("invalid bus name '" + *text +
                           "': letters, digits, '_', '-' and '.' only, at most 64");
      // A repeated bus name is stored once but still becomes the bus for the device options that
      // follow.
      if (std::find(options.buses.begin(), options.buses.end(), *text) == options.buses.end())
        options.buses.push_back(*text);
      current_bus = *text;
      continue;
    }
    if (name == "--max-clients") {
      const auto text = value();
      // A missing word and a bad number give the same message.
      const auto n = text ? parse_int(*text, 1, 1000) : std::nullopt;
      if (!n) return usage_error("--max-clients needs a number from 1 to 1000");
      options.max_clients = *n;
      continue;
    }
    const auto device = std::find_if(std::begin(device_options), std::end(device_options),
                                     [&](const DeviceOption& d) { return name == d.name; });
    if (device != std::end(device_options)) {
      const auto text = value();
      const auto address = text ? parse_int(*text, 0, 253) : std::nullopt;
      if (!address) return usage_error(name + " needs an address from 0 to 253");
      // A device that comes before any --bus goes on vcan0. vcan0 is added to the buses only once,
      // however many devices land there.
      if (!current_bus) {
        current_bus = DEFAULT_BUS;
        if (std::find(options.buses.begin(), options.buses.end(), DEFAULT_BUS) ==
            options.buses.end())
          options.buses.push_back(DEFAULT_BUS);
      }
      // Two devices may share an address only on different buses, whatever their kinds. Example:
      // "--node 100 --hbridge 100" fails with "address 100 is taken twice on vcan0". "--bus a
      // --node 100 --bus b --node 100" is accepted.
      for (const auto& d : options.devices)
        if (d.bus == *current_bus && d.address == *address)
          return usage_error("address " + std::to_string(*address) + " is taken twice on " +
                             *current_bus);
      options.devices.push_back({device->kind, *address, *current_bus});
      continue;
    }
    // Quotes the word exactly as given, including any "=value" part.
    return usage_error("unknown option '" + args[i] + "'");
  }
  // With neither --bus nor a device option, the daemon still serves vcan0.
  if (options.buses.empty()) options.buses.push_back(DEFAULT_BUS);
  return options;
}

}  // namespace corvel::simd
