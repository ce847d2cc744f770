/*
 * Loads a firmware image from a file or from bytes and checks it. load() reads Intel HEX when the
 * name ends in .hex in any case, and otherwise places the raw bytes at address 0. parse() then
 * reads the header at the lowest address, the optional protected TLV area and the TLV area after
 * the body, checks the trailer and, when a SHA256 entry exists, the digest. Everything lands in a
 * temporary Image first, so a throwing load leaves the object as it was.
 */
#include "ravuzo/image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "ihex/hex_reader.h"
#include "ihex/hex_writer.h"
#include "ravuzo/errors.h"
#include "ravuzo/hex_text.h"

namespace corvel::ravuzo {

namespace {

// Little-endian: bytes 34 12 give 0x1234.
uint16_t le16(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

bool is_hex_name(std::string_view name) {
  if (name.size() < 4)
    return false;
  const auto ext = name.substr(name.size() - 4);
  // Only the name's letters are lower-cased, so "FW.HEX" and "fw.Hex" both count as HEX.
  return std::equal(ext.begin(), ext.end(), ".hex", [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.string().c_str(), "rb"), &std::fclose);
  if (!file)
    throw std::filesystem::filesystem_error("Cannot open image file", path,
                                            std::error_code(errno, std::generic_category()));
  // The size is only a hint: the file may change while it is read.
  std::error_code size_error;
  const auto expected = std::filesystem::file_size(path, size_error);
  // The buffer holds one byte more than the expected size, so an unchanged file is read without
  // growing. For 100 bytes, the first fread returns 100 into 101 slots, and the second returns 0
  // and ends the loop. Without a size the buffer starts empty and grows by 64 KiB at a time.
  std::vector<uint8_t> bytes(size_error ? 0 : static_cast<std::size_t>(expected) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size())
      bytes.resize(bytes.size() + (1 << 16));
    const std::size_t got = std::fread(bytes.data() + filled, 1, bytes.size() - filled, file.get());
    filled += got;
    // A zero read means end of file or an error; ferror below tells them apart.
    if (got == 0)
      break;
  }
  bytes.resize(filled);
  if (std::ferror(file.get()))
    throw std::filesystem::filesystem_error("Cannot read image file", path,
                                            std::error_code(errno ? errno : EIO, std::generic_category()));
  return bytes;
}

}  // namespace

Image::Image(const std::filesystem::path& path) { load(path); }

Image::Image(std::string_view name, std::span<const uint8_t> bytes) { load(name, bytes); }

void Image::load(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  load(path.string(), bytes);
}

void Image::load(std::string_view name, std::span<const uint8_t> bytes) {
  Image next;
  next.m_filename = std::string(name);
  if (is_hex_name(name)) {
    auto content = ihex::read_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    next.m_content = std::move(content.data);
    next.m_start = content.start;
  } else {
    // Raw images sit at address 0, so their header is read from there.
    next.m_content.write(0, bytes);
  }
  next.parse();
  *this = std::move(next);
}

void Image::parse() {
  // The header is read at the lowest stored address, wherever a HEX file puts it; an empty content
  // gives 0.
  const uint64_t start = m_content.empty() ? 0 : m_content.min_address();
  const auto header = m_content.read(start, IMAGE_HEADER_READ_SIZE);
  const uint32_t magic = le32(header, 0);
  if (magic != IMAGE_MAGIC)
    throw InvalidImageError(fmt::format("Incorrect magic value 0x{:08x}", magic));
  m_load_address = le32(header, 4);
  m_header_size = le16(header, 8);
  m_protected_tlv_size = le16(header, 10);
  m_image_size = le32(header, 12);
  m_ver_major = header[20];
  m_ver_minor = header[21];
  m_ver_patch = le16(header, 22);
  m_ver_tweak = le32(header, 24);

  // The protected TLVs follow header and body directly: with start 0x1000, a 0x20-byte header and
  // a 0x4000-byte body, the area begins at 0x5020.
  uint64_t offset = start + m_header_size + m_image_size;
  if (m_protected_tlv_size > 0) {
    const auto info = m_content.read(offset, TLV_INFO_SIZE);
    if (le16(info, 0) != TLV_PROT_INFO_MAGIC)
      throw InvalidImageError(fmt::format("Invalid magic for protected TLV at offset {}", offset));
    // The stored length includes the 4-byte info header, since entries are read from offset+4 up
    // to offset+length.
    const uint64_t end = offset + le16(info, 2);
    // The plain TLV area starts where the last protected entry ended, which read_entries returns.
    offset = read_entries(offset + TLV_INFO_SIZE, end, m_protected_tlvs);
  }

  const auto info = m_content.read(offset, TLV_INFO_SIZE);
  if (le16(info, 0) != TLV_INFO_MAGIC)
    throw InvalidImageError(fmt::format("Invalid magic for TLV at offset {}", offset));
  const uint64_t tlv_end = offset + le16(info, 2);
  read_entries(offset + TLV_INFO_SIZE, tlv_end, m_tlvs);

  // tlv_end is one past the TLV area; anything stored above it is checked as a trailer.
  check_trailer(tlv_end);

  // The last SHA256 entry of the TLV area is the one that counts.
  const auto sha = std::find_if(m_tlvs.rbegin(), m_tlvs.rend(), [](const ImageTlv& tlv) {
    return tlv.type == static_cast<uint16_t>(ImageTlvType::SHA256);
  });
  if (sha != m_tlvs.rend())
    check_digest(start, sha->data);
}

// Entries are appended to `into`. The returned offset is the end of the last entry, which can lie
// past `end` when that entry's length reaches beyond it.
uint64_t Image::read_entries(uint64_t offset, uint64_t end, std::vector<ImageTlv>& into) const {
  // Every entry moves the offset on by at least its 4-byte header, so this ends.
  while (offset < end) {
    const auto head = m_content.read(offset, TLV_INFO_SIZE);
    ImageTlv tlv{le16(head, 0), le16(head, 2), {}};
    tlv.data = m_content.read(offset + TLV_INFO_SIZE, tlv.length);
    offset += TLV_INFO_SIZE + tlv.length;
    into.push_back(std::move(tlv));
  }
  return offset;
}

void Image::check_trailer(uint64_t tlv_end) const {
  const uint64_t highest = m_content.max_address();
  // When nothing is stored past the TLV area, there is no trailer to check.
  if (highest <= tlv_end)
    return;
  // The header alone spans 28 bytes, so the 16 bytes ending at `highest` start at or after it.
  const uint64_t trailer_offset = highest + 1 - BOOT_MAGIC_SIZE;
  const auto tail = m_content.read(trailer_offset, BOOT_MAGIC_SIZE);
  // The second magic is compared from the tail's third byte on, so the first two bytes may hold
  // anything.
  if (std::equal(tail.begin(), tail.end(), BOOT_MAGIC.begin()) ||
      std::equal(tail.begin() + 2, tail.end(), BOOT_MAGIC_2.begin()))
    return;
  // Prints the trailer offset, the distance from the TLV end to the highest address, and both byte
  // strings to stdout, flushed before the exception.
  fmt::print("trailer_offset: {} padding_size: {}\n{}   {}\n", trailer_offset, highest - tlv_end,
             hex_text(BOOT_MAGIC_2), hex_text(tail));
  std::fflush(stdout);
  throw InvalidImageError("Invalid trailer magic");
}

void Image::check_digest(uint64_t start, std::span<const uint8_t> stored) const {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  // Header, body and protected TLV area lie back to back.
  const uint64_t covered = uint64_t{m_header_size} + m_image_size + m_protected_tlv_size;
  // for_each_span hands the covered range over in pieces, and each is fed to the digest in turn.
  m_content.for_each_span(start, covered, [&](std::span<const uint8_t> piece) {
    if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1)
      throw std::runtime_error("SHA-256 digest failed");
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
    throw std::runtime_error("SHA-256 digest failed");
  const std::span<const uint8_t> computed(digest, length);
  // The four-iterator equal also compares lengths, so a stored value that is not 32 bytes long
  // counts as a mismatch.
  if (!std::equal(stored.begin(), stored.end(), computed.begin(), computed.end()))
    throw InvalidImageError(
        fmt::format("SHA256 hash mismatch! Image={} Calculated={}", hex_text(stored), hex_text(computed)));
}

std::string Image::version() const {
  // E.g. 1, 2, patch 3 and tweak 7 give "1.2.3+7"; a missing major or minor shows as 0.
  std::string text = fmt::format("{}.{}", m_ver_major.value_or(0), m_ver_minor.value_or(0));
  if (m_ver_patch)
    text += fmt::format(".{}", *m_ver_patch);
  if (m_ver_tweak)
    text += fmt::format("+{}", *m_ver_tweak);
  return text;
}

uint64_t Image::size() const {
  // Rebuilt from the entries, not the info header. Two entries of 32 and 4 bytes give 4 + (4+32) +
  // (4+4) = 48; no entries give 0.
  uint64_t tlv_area = 0;
  if (!m_tlvs.empty()) {
    tlv_area = TLV_INFO_SIZE;
    for (const auto& tlv : m_tlvs)
      tlv_area += TLV_INFO_SIZE + tlv.length;
  }
  return uint64_t{m_header_size} + m_image_size + m_protected_tlv_size + tlv_area;
}

std::string Image::hexdata() const { return ihex::write_hex(m_content, m_start); }

std::optional<TlvValue> Image::get_tlv(ImageTlvType type) const {
  const auto code = static_cast<uint16_t>(type);
  // The unprotected list is searched first, so a type present in both areas returns the
  // unprotected entry; within a list the first match wins.
  for (const auto* list : {&m_tlvs, &m_protected_tlvs})
    for (const auto& tlv : *list)
      if (tlv.type == code)
        return tlv_value(type, tlv.data);
  return std::nullopt;
}

TlvValue Image::get_tlv(ImageTlvType type, TlvValue fallback) const {
  auto value = get_tlv(type);
  return value ? std::move(*value) : std::move(fallback);
}

std::optional<TlvValue> Image::get_tlv(uint32_t code) const {
  const auto type = to_image_tlv_type(code);
  // A code outside ImageTlvType throws, while a known type the image lacks returns nothing.
  if (!type)
    throw std::invalid_argument(fmt::format("Unknown image TLV type 0x{:x}", code));
  return get_tlv(*type);
}

}  // namespace corvel::ravuzo
