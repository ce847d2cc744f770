/*
 * Registers the console commands that turn user input into memory accesses for the J1939 service.
 * memaccess switches a j1939 pipe to the memaccess pipe; boot, erase, read and write each build
 * one MemoryAccess with a one-second timeout and queue it, returning before the device answers.
 * Arguments are checked by ranged converters, and a write's value goes through parse_write_value,
 * which picks an integer or ASCII text. Read results reach the calling channel through the waiters
 * registered here; a write reports its own completion through a callback on the access.
 */
#include "j1939/service/memaccess_commands.h"

#include <fmt/format.h>

#include <limits>

#include "engine/engine.h"
#include "engine/errors.h"
#include "j1939/memaccess/dm16.h"
#include "j1939/service/console_args.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/pipes.h"
#include "j1939/service/read_waiters.h"

namespace corvel::j1939 {

namespace {

constexpr double access_timeout = 1.0;
// The largest integer a write accepts, 4294967295, so every accepted number fits the uint32_t of
// MemoryValue.
constexpr int64_t max_write_value = std::numeric_limits<uint32_t>::max();

Converter space_arg() { return type::ranged_int(0, 255); }
Converter object_arg() { return type::ranged_int(0, 16777215); }
Converter count_arg() { return type::ranged_int(0, 2047); }

// Whether the text is written like a whole number (sign, base prefix, digits), whatever its size.
bool integer_like(const std::string& text) {
  std::string_view t = text;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  std::string_view digits = "0123456789_";
  // A prefix counts only with a digit position after it, so "0x" alone is not prefixed and, as a
  // word with a leading zero, is text.
  const bool prefixed = t.size() > 2 && t[0] == '0' && std::string_view("xXoObB").find(t[1]) != std::string_view::npos;
  // A decimal number with a leading zero (010) is no integer to the console: it is text.
  if (!prefixed && t.size() > 1 && t[0] == '0') return false;
  if (prefixed) {
    const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(t[1])));
    digits = prefix == 'x' ? "0123456789abcdefABCDEF_" : prefix == 'o' ? "01234567_" : "01_";
    t.remove_prefix(2);
  }
  // At least one character other than '_' is required: "_" and "0x__" are not integer-like, while
  // "1_000" and "-12" are.
  return t.find_first_not_of(digits) == std::string_view::npos && t.find_first_not_of('_') != std::string_view::npos;
}

RefusedValue out_of_range(const std::string& text) {
  return {fmt::format("Cannot write {}: an integer value must be 0 to {}", text, max_write_value)};
}

MemoryAccess access_of(const CommandCall& call, DM14Command operation) {
  return MemoryAccess{.device_address = static_cast<int>(call.get<int64_t>("device_sa")),
                      .operation = operation,
                      .space = static_cast<int>(call.get<int64_t>("space")),
                      .object = static_cast<uint32_t>(call.get<int64_t>("object")),
                      .length = 1,
                      .timeout = access_timeout};
}

}  // namespace

// Tried in order: a whole number within 0 to 4294967295 becomes an integer value, and any other
// parsed number is refused. Text that parse_whole_number rejects but integer_like accepts is
// refused as out of range rather than written as text. Anything else is written as its bytes.
std::variant<MemoryValue, RefusedValue> parse_write_value(const std::string& text) {
  try {
    const int64_t number = parse_whole_number(text);
    if (number < 0 || number > max_write_value) return out_of_range(text);
    return MemoryValue(static_cast<uint32_t>(number));
  } catch (const ConversionError&) {
    if (integer_like(text)) return out_of_range(text);  // too large for any integer type here
  }
  // Text is kept as raw bytes. Any byte of 0x80 or more is refused, so a UTF-8 character such as é
  // fails, and the length limit is then counted in bytes.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  for (uint8_t b : bytes)
    if (b >= 0x80) return RefusedValue{fmt::format("Cannot write {}: text must be ASCII", text)};
  if (bytes.size() > DM16_MAX_DATA)
    return RefusedValue{fmt::format("Cannot write a text of {} bytes: at most {} fit", bytes.size(), DM16_MAX_DATA)};
  return MemoryValue(std::move(bytes));
}

void register_memaccess_commands(Engine& engine, ReadWaiters& waiters) {
  Context& root = engine.root();
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  root.console_command("memaccess")
      .input(j1939_pipe)
      .output(memaccess_pipe)
      .help(tr("Memory Access"))
      .handler([](CommandCall& call) -> CommandResult { return memaccess_pipe(call.input(j1939_pipe)); });

  root.console_command("boot")
      .input(memaccess_pipe)
      .argument("device_sa", sa_arg())
      .handler([](CommandCall& call) {
        // boot does not require all arguments, so a missing address is caught here as a syntax
        // error.
        if (!call.has("device_sa")) throw CommandSyntaxError("Device address not provided");
        auto service = call.input(memaccess_pipe);
        // An empty service from the pipe ends the command without queuing anything.
        if (!service) return;
        // The space 255 and object 16777215 are the tops of the ranges the other commands accept
        // for these fields.
        service->memaccess_request(MemoryAccess{.device_address = static_cast<int>(call.get<int64_t>("device_sa")),
                                                .operation = DM14Command::BOOT_LOAD,
                                                .space = 255,
                                                .object = 16777215,
                                                .length = 1,
                                                .timeout = access_timeout});
      });

  root.console_command("erase")
      .input(memaccess_pipe)
      .argument("device_sa", sa_arg())
      .argument("space", space_arg())
      .argument("object", object_arg())
      .argument("count", count_arg())
      .all_arguments_required()
      .handler([](CommandCall& call) {
        auto service = call.input(memaccess_pipe);
        if (!service) return;
        MemoryAccess access = access_of(call, DM14Command::ERASE);
        // count, 0 to 2047, replaces the length of 1 set by access_of.
        access.length = static_cast<int>(call.get<int64_t>("count"));
        service->memaccess_request(access);
      });

  root.console_command("read")
      .input(memaccess_pipe)
      .argument("device_sa", sa_arg())
      .argument("space", space_arg())
      .argument("object", object_arg())
      .all_arguments_required()
      .handler([&waiters](CommandCall& call) {
        auto service = call.input(memaccess_pipe);
        if (!service) return;
        const MemoryAccess access = access_of(call, DM14Command::READ);
        // Added before the request is queued, so the waiter is in place by the time any result for
        // this device, space and object is published.
        waiters.add(access.device_address, access.space, access.object, call.channel->shared_from_this());
        service->memaccess_request(access);
      });

  root.console_command("write")
      .input(memaccess_pipe)
      .argument("device_sa", sa_arg())
      .argument("space", space_arg())
      .argument("object", object_arg())
      .argument("value", type::text())
      .all_arguments_required()
      .handler([](CommandCall& call) {
        auto service = call.input(memaccess_pipe);
        if (!service) return;
        auto value = parse_write_value(call.get<std::string>("value"));
        // A refused value is reported on the calling channel and nothing is queued.
        if (const auto* refused = std::get_if<RefusedValue>(&value)) {
          call.error(refused->reason);
          return;
        }
        MemoryAccess access = access_of(call, DM14Command::WRITE);
        access.data = std::get<MemoryValue>(std::move(value));
        // Its own completion, not the next one of the object: a write queued behind another of the
        // same object, which the device may still refuse, is not reported done with the first.
        access.on_completed = [out = call.channel->shared_from_this()] { out->send("Write completed"); };
        service->memaccess_request(access);
      });
}

}  // namespace corvel::j1939
