// Reads arbitrary text as Intel HEX: the outcome must be content or a HexError. Content that was
// read must write back and read again unchanged, with the standard and an odd record size.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ihex/errors.h"
#include "ihex/hex_reader.h"
#include "ihex/hex_writer.h"

using namespace corvel::ihex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  HexContent content;
  try {
    content = read_hex(text);
  } catch (const HexError&) {
    return 0;
  }
  uint64_t total = 0;
  for (const auto& run : content.data.runs()) {
    content.data.for_each_span(run.begin, run.size(), [](std::span<const uint8_t>) {});
    total += run.size();
  }
  if (total != content.data.size())
    std::abort();
  for (std::size_t record_size : {default_record_size, std::size_t{1} + size % 255}) {
    const HexContent back = read_hex(write_hex(content, record_size));
    if (!(back.data == content.data) || back.start != content.start)
      std::abort();
  }
  return 0;
}
