// Writes a handful of small firmware images, built by the test image builder, as seed inputs for
// the image fuzz target: one byte choosing the format (1: Intel HEX, 0: raw binary), then the file.
//   make_image_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>

#include "image_builder.h"
#include "ravuzo/image_format.h"

using namespace corvel::ravuzo;
using namespace corvel::ravuzo::test;

namespace {

// Writes the one flag byte the fuzz target reads as the format, then the file bytes.
void write_seed(const std::string& folder, const std::string& name, bool hex, const Bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.put(hex ? 1 : 0);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint16_t code(ImageTlvType type) { return static_cast<uint16_t>(type); }

}  // namespace

// Any other argument count prints the usage and exits with 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_image_seeds <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];

  ImagePlan plain;
  // 48 body bytes keep every seed small: 32 + 48 + 40 = 120 bytes for the plain image.
  plain.body = body_pattern(48);
  write_seed(folder, "raw_plain", false, build_image(plain).bytes);

  ImagePlan rich = plain;
  rich.protected_tlvs = {{code(ImageTlvType::SEC_CNT), {5, 0, 0, 0}}};
  rich.tlvs = {{code(ImageTlvType::QN_SW_PART_NUMBER), text_bytes("SW-1")},
               {code(ImageTlvType::ECDSA_SIG), Bytes(8, 0x30)}};
  const Bytes rich_bytes = build_image(rich).bytes;
  write_seed(folder, "raw_protected_tlvs", false, rich_bytes);
  const uint32_t entry = 0x00010021;
  // Base 0x00010000 lies above the first 64 KiB page, so the HEX text starts with a page record
  // for page 1; entry adds a start address record, and 16 bytes a record gives several data
  // records.
  write_seed(folder, "hex_above_64k", true, text_bytes(to_hex_text(rich_bytes, 0x00010000, 16, &entry)));

  ImagePlan slot = plain;
  // 192 exceeds the 120-byte plain image, so each slot seed is padded with 0xFF and ends in the
  // chosen trailer, or in no magic for blank.
  slot.slot_size = 192;
  slot.trailer = Trailer::boot_magic;
  write_seed(folder, "raw_slot_boot_magic", false, build_image(slot).bytes);
  slot.trailer = Trailer::boot_magic_2;
  write_seed(folder, "hex_slot_boot_magic_2", true, text_bytes(to_hex_text(build_image(slot).bytes, 0x8000)));
  slot.trailer = Trailer::blank;
  write_seed(folder, "raw_slot_blank", false, build_image(slot).bytes);
  return 0;
}
