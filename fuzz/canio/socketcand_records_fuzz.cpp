// Fuzzes the socketcand stream parser and frame decoder with arbitrary bytes cut into arbitrary
// reads: nothing may crash, hang or grow without bound, and every decoded frame must be valid.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "canio/bus.h"
#include "canio/interfaces/socketcand_protocol.h"

using namespace corvel::canio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;  // the first byte picks the read size
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  socketcand::RecordParser parser;
  const std::string channel = "vcan0";
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    parser.feed(stream.substr(pos, chunk));
    while (auto record = parser.next_record()) {
      if (record->size() > socketcand::RecordParser::max_record) std::abort();
      if (auto frame = socketcand::parse_frame(*record, channel)) {
        validate_frame(*frame);  // throws (and so fails the run) for an invalid frame
        const std::string sent = socketcand::format_send(*frame);
        if (sent.front() != '<' || sent.back() != '>') std::abort();
      }
    }
  }
  if (parser.discarded() > stream.size()) std::abort();
  return 0;
}
