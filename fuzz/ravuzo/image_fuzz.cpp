// Loads arbitrary bytes as a firmware image. The first byte picks the format (odd: Intel HEX,
// even: raw binary), the rest is the file. Loading must succeed or fail with one of the named
// errors; a loaded image must answer every query, and its Intel HEX view must read back to the
// same content.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ihex/errors.h"
#include "ihex/hex_reader.h"
#include "ravuzo/errors.h"
#include "ravuzo/image.h"

using namespace corvel;
using namespace corvel::ravuzo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const char* name = (data[0] & 1) ? "fuzz.hex" : "fuzz.bin";
  try {
    const Image image(name, std::span<const uint8_t>(data + 1, size - 1));
    (void)image.version();
    (void)image.size();
    for (const auto type : image_tlv_types()) {
      try {
        (void)image.get_tlv(type);
      } catch (const InvalidImageError&) {
      }
    }
    const auto back = ihex::read_hex(image.hexdata());
    if (!(back.data == image.content()) || back.start != image.start_address())
      std::abort();
  } catch (const InvalidImageError&) {
  } catch (const ihex::HexError&) {
  }
  return 0;
}
