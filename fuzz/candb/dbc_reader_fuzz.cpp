// DBC text from outside: the reader must either build a database or throw DbcError, and whatever it
// builds must decode and re-encode frames without reading or writing out of bounds. Both modes
// must agree: a strict load succeeds exactly when a lenient load has nothing to warn about.
// Seeds: corpus/dbc_reader_fuzz and the reader's test fixtures (tests/candb/data).
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "candb/database.h"
#include "candb/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool strict_loads = false;
  try {
    corvel::candb::parse_dbc(text, "fuzz.dbc", 0xFFFF00, corvel::candb::DbcMode::strict);
    strict_loads = true;
  } catch (const corvel::candb::DbcError&) {
  }
  try {
    const auto db = corvel::candb::parse_dbc(text, "fuzz.dbc", 0xFFFF00);
    if (strict_loads != db.warnings().empty()) __builtin_trap();
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = size ? data[i % size] : 0;
    for (const auto& m : db.messages()) {
      if (db.find_message_by_id(m.frame_id()) != &m) __builtin_trap();
      const std::vector<uint8_t> exact(frame.begin(), frame.begin() + m.length());
      const auto values = m.decode_map(exact);
      m.decode(frame);  // signals past the message's length are read from a longer frame
      std::map<std::string, corvel::candb::SignalValue, std::less<>> input;
      for (const auto& [name, value] : values)
        if (m.signal(name).bytes_needed() <= m.length()) input.emplace(name, value);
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
    if (strict_loads) __builtin_trap();  // what loads strictly loads leniently
  }
  return 0;
}
