// Feeds the command-line parser arbitrary words: the input split at NUL bytes, the first piece
// being the program's path. The -b "file" is served from memory (its name is its content), so
// the batch line splitter is exercised too and nothing is read from disk.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"

using namespace corvel::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  size_t begin = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      words.push_back(input.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  std::string program = program_name(words.front());
  words.erase(words.begin());

  BatchReader from_memory = [](const std::string& text) {
    if (text.starts_with("!")) throw std::runtime_error("Permission denied");
    return split_batch_lines(text);
  };
  ParseResult result = parse_arguments(program, words, from_memory);
  if (auto* exit = std::get_if<ExitRequest>(&result)) {
    // Help goes to standard output with status 0; errors to standard error with status 2.
    bool help = exit->status == 0 && !exit->out.empty() && exit->err.empty();
    bool error = exit->status == 2 && exit->out.empty() && exit->err.starts_with("usage: ");
    if (!help && !error) std::abort();
    return 0;
  }
  const Options& options = std::get<Options>(result);
  for (const auto& entry : options.set)
    if (entry && (entry->first.find('=') != std::string::npos ||
                  entry->second.find('=') != std::string::npos))
      std::abort();
  if (options.batch)
    for (const auto& line : options.batch->lines)
      if (line.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
