#pragma once
// Registration of the kernel's built-in console commands, one function per family.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/command.h"
#include "engine/service.h"

namespace corvel {

class Engine;
class StdinReader;

// The console loop's reader of standard input: set on the thread running the loop while it runs,
// null on every other thread. A command run from the loop that waits for a line of the user's
// takes it from here: reading the stream directly would race the reader thread for the input.
extern thread_local StdinReader* console_loop_reader;

// The built-in chaining types.
inline const PipeType<ServiceSelection> service_pipe{"service"};
inline const PipeType<size_t> batch_pipe{"batch"};        // the number of stored entries
inline const PipeType<std::string> channel_pipe{"channel"};  // the channel named last

// One entry of the stored batch (the root setting `batch`): "<origin> <command line>", entries
// separated by ";". Origin "disable" marks an entry that does not run at start-up.
struct BatchEntry {
  std::string origin;
  std::string command;
};
std::vector<BatchEntry> parse_batch(const std::string& text);
std::string format_batch(const std::vector<BatchEntry>& entries);

void register_kernel_commands(Engine& engine);
void register_service_commands(Engine& engine);
void register_batch_commands(Engine& engine);
void register_channel_commands(Engine& engine);
void register_settings_commands(Engine& engine);

}  // namespace corvel
