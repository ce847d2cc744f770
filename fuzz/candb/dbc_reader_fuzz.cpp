// DBC text from outside: the reader must either build a database or throw DbcError, and whatever it
// builds must decode and re-encode frames without reading or writing out of bounds.
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "candb/database.h"
#include "candb/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto db = corvel::candb::parse_dbc(text, "fuzz.dbc", 0xFFFF00);
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = size ? data[i % size] : 0;
    for (const auto& m : db.messages()) {
      if (db.find_message_by_id(m.frame_id()) != &m) __builtin_trap();
      const std::vector<uint8_t> exact(frame.begin(), frame.begin() + m.length());
      const auto values = m.decode_map(exact);
      std::map<std::string, corvel::candb::SignalValue, std::less<>> input;
      for (const auto& [name, value] : values) input.emplace(name, value);
      try {
        const auto encoded = m.encode(input);
        if (encoded.size() != m.length()) __builtin_trap();
      } catch (const corvel::candb::EncodeError&) {
        // Values outside a signal's declared range, NaN floats: refused, as they should be.
      }
      if (m.length() > 0) {
        try {
          m.decode(std::vector<uint8_t>(frame.begin(), frame.begin() + m.length() - 1));
          __builtin_trap();  // a frame shorter than the message must be refused
        } catch (const corvel::candb::DecodeError&) {
        }
      }
    }
  } catch (const corvel::candb::DbcError&) {
  }
  return 0;
}
