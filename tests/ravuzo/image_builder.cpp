/*
 * Produces test firmware images and their Intel HEX text byte by byte. build_image writes the
 * fixed header fields little-endian and pads or cuts the header to header_size. It then appends
 * the body and the optional protected TLV area, and hashes everything so far for the first TLV
 * entry. Last come the TLV area and, for a larger slot, 0xFF padding that ends in a trailer. The
 * offsets it records in BuiltImage let tests corrupt or cut exact bytes, while to_hex_text turns
 * any byte span into Intel HEX records at a chosen base.
 */
#include "image_builder.h"

#include <algorithm>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdexcept>

#include "ravuzo/image_format.h"

namespace corvel::ravuzo::test {

namespace {

// Little-endian: 0x1234 is appended as 34 12.
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// The length field counts the area's own info header plus every entry's header and data; with the
// 4-byte headers the tests expect, one 32-byte entry gives 4 + 4 + 32 = 40.
Bytes tlv_area(uint16_t magic, const std::vector<TlvEntry>& entries) {
  std::size_t total = TLV_INFO_SIZE;
  for (const auto& e : entries)
    total += TLV_INFO_SIZE + e.data.size();
  Bytes out;
  put16(out, magic);
  put16(out, static_cast<uint16_t>(total));
  for (const auto& e : entries) {
    put16(out, e.type);
    put16(out, static_cast<uint16_t>(e.data.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

}  // namespace

Bytes sha256(std::span<const uint8_t> bytes) {
  // The buffer is sized for any digest and then trimmed to the length EVP_Digest reports, 32 bytes
  // for SHA-256.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("EVP_Digest failed");
  digest.resize(length);
  return digest;
}

Bytes body_pattern(std::size_t n) {
  Bytes body(n);
  for (std::size_t i = 0; i < n; ++i)
    body[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xff);
  return body;
}

BuiltImage build_image(const ImagePlan& plan) {
  Bytes protected_area;
  if (!plan.protected_tlvs.empty())
    protected_area = tlv_area(TLV_PROT_INFO_MAGIC, plan.protected_tlvs);

  Bytes image;
  put32(image, IMAGE_MAGIC);
  put32(image, plan.load_address);
  put16(image, plan.header_size);
  put16(image, static_cast<uint16_t>(protected_area.size()));
  put32(image, static_cast<uint32_t>(plan.body.size()));
  put32(image, 0);  // flags
  image.push_back(plan.major);
  image.push_back(plan.minor);
  put16(image, plan.revision);
  put32(image, plan.build);
  put32(image, 0);  // pad
  // Pads with zeros up to header_size, then the next resize cuts the header back to exactly
  // header_size, so the body always starts at header_size.
  image.resize(std::max<std::size_t>(image.size(), plan.header_size), 0);
  image.resize(plan.header_size);  // a header_size below 32 cuts the padding word
  image.insert(image.end(), plan.body.begin(), plan.body.end());

  BuiltImage built;
  built.protected_offset = image.size();
  image.insert(image.end(), protected_area.begin(), protected_area.end());

  std::vector<TlvEntry> entries;
  if (plan.sha256)
    entries.push_back({static_cast<uint16_t>(ImageTlvType::SHA256), sha256(image)});
  entries.insert(entries.end(), plan.tlvs.begin(), plan.tlvs.end());
  built.tlv_offset = image.size();
  if (plan.sha256)
    built.sha_offset = built.tlv_offset + 2 * TLV_INFO_SIZE;
  const Bytes area = tlv_area(TLV_INFO_MAGIC, entries);
  image.insert(image.end(), area.begin(), area.end());
  built.tlv_end = image.size();

  if (plan.slot_size > image.size()) {
    image.resize(plan.slot_size, 0xFF);
    auto tail = image.end() - BOOT_MAGIC_SIZE;
    if (plan.trailer == Trailer::boot_magic) {
      std::copy(BOOT_MAGIC.begin(), BOOT_MAGIC.end(), tail);
    } else if (plan.trailer == Trailer::boot_magic_2) {
      // The alignment goes as a 16-bit little-endian value just before BOOT_MAGIC_2;
      // Trailer::blank leaves the whole tail 0xFF.
      tail[0] = static_cast<uint8_t>(plan.trailer_align);
      tail[1] = static_cast<uint8_t>(plan.trailer_align >> 8);
      std::copy(BOOT_MAGIC_2.begin(), BOOT_MAGIC_2.end(), tail + 2);
    }
  }
  built.bytes = std::move(image);
  return built;
}

std::string to_hex_text(std::span<const uint8_t> bytes, uint32_t base, std::size_t per_record,
                        const uint32_t* start_linear) {
  std::string text;
  auto record = [&text](uint8_t type, uint16_t offset, std::span<const uint8_t> data) {
    // Record checksum: the two's complement of the sum of length, both address bytes, type and
    // data, keeping the low byte.
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xff) + type;
    text += fmt::format(":{:02X}{:04X}{:02X}", data.size(), offset, type);
    for (uint8_t b : data) {
      text += fmt::format("{:02X}", b);
      sum += b;
    }
    text += fmt::format("{:02X}\r\n", -sum & 0xff);
  };
  // All ones matches no real page, so the first pass always writes an extended linear address
  // record.
  uint64_t page = ~uint64_t{0};
  std::size_t i = 0;
  while (i < bytes.size()) {
    const uint64_t address = uint64_t{base} + i;
    if (address >> 16 != page) {
      page = address >> 16;
      const uint8_t upper[] = {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)};
      // Type 04 carries the upper 16 address bits big-endian; base 0x08020000 gives
      // :020000040802F0, since 02 + 04 + 08 + 02 = 0x10 and -0x10 & 0xff = 0xF0.
      record(0x04, 0, upper);
    }
    // Bytes left before the next 64 KiB boundary, so no data record crosses a page and the loop
    // writes the next page record first.
    const std::size_t room = static_cast<std::size_t>(0x10000 - (address & 0xffff));
    const std::size_t n = std::min({per_record, bytes.size() - i, room});
    record(0x00, static_cast<uint16_t>(address & 0xffff), bytes.subspan(i, n));
    i += n;
  }
  if (start_linear) {
    const uint32_t v = *start_linear;
    const uint8_t data[] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    record(0x05, 0, data);
  }
  text += ":00000001FF\r\n";
  return text;
}

}  // namespace corvel::ravuzo::test
