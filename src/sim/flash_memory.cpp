/*
 * Checks and writes one PROGRAM_FLASH payload of binary Intel HEX records in two passes. The first
 * walks the records, checking length, checksum, type and the fixed length of address records, and
 * collects each data record as a write resolved against a running extended base. The second sorts
 * those writes and refuses any overlap among them or with bytes already programmed. Only when both
 * passes succeed are the writes applied and the base kept, so a throw leaves `m_content` and
 * `m_base` untouched. `header_version` and `startable_version` read the image header back from the
 * lowest programmed address.
 */
#include "sim/flash_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "ihex/hex_content.h"
#include "ihex/hex_writer.h"
#include "ravuzo/image.h"
#include "ravuzo/image_format.h"

namespace corvel::sim {

namespace {

using ihex::RecordType;

// One data record of a payload, resolved to its full address.
struct Write {
  uint64_t address;
  std::span<const uint8_t> data;
};

// Reads four bytes little-endian from `at`; the caller must make sure `at + 3` is inside the span,
// since span indexing is unchecked.
uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// Used only for the record types with a fixed data length; data records may carry any count.
void require_length(std::size_t index, RecordType type, std::size_t count, std::size_t expected) {
  if (count != expected)
    throw FlashError(fmt::format("Record {}: type {:02x} needs {} data bytes, not {}", index,
                                 static_cast<unsigned>(type), expected, count));
}

}  // namespace

std::string AppVersion::text() const {
  return fmt::format("{}.{}.{}+{}", major, minor, revision, build);
}

std::size_t FlashMemory::program(std::span<const uint8_t> records) {
  std::vector<Write> writes;
  // Works on a copy of the base, so a payload that fails after an 02 or 04 record leaves `m_base`
  // as it was for the next payload.
  uint32_t base = m_base;
  std::size_t index = 0;
  std::size_t at = 0;
  while (at < records.size()) {
    // One-based record number, used in the error messages and returned as the record count.
    ++index;
    const std::size_t left = records.size() - at;
    // A record is the count byte, two address bytes, the type, `count` data bytes and the
    // checksum, so 5 + count bytes; with count 16 it needs 21.
    if (left < 5 || left < 5u + records[at])
      throw FlashError(fmt::format("Record {}: {} bytes left, a record needs more", index, left));
    const auto record = records.subspan(at, 5u + records[at]);
    at += record.size();
    // Every byte, the checksum included, must sum to 0 modulo 256: for 02 00 00 04 00 10 the
    // checksum is 0xEA, and the total 0x100 has a low byte of 0.
    unsigned sum = 0;
    for (uint8_t b : record) sum += b;
    if ((sum & 0xff) != 0)
      throw FlashError(fmt::format("Record {}: bad checksum 0x{:02x}", index, record.back()));
    const std::size_t count = record[0];
    // The record's 16-bit address, high byte first, added to the current base.
    const auto offset = static_cast<uint32_t>(record[1] << 8 | record[2]);
    const auto type = static_cast<RecordType>(record[3]);
    const auto data = record.subspan(4, count);
    switch (type) {
      case RecordType::data: {
        // Added in 64 bits so that base + offset + count cannot wrap before it is compared with
        // the address limit.
        const uint64_t address = uint64_t{base} + offset;
        if (address + count > ihex::AddressMap::address_limit)
          throw FlashError(
              fmt::format("Record {}: data runs past the 32-bit address space", index));
        writes.push_back({address, data});
        break;
      }
      case RecordType::end_of_file:
        require_length(index, type, count, 0);
        break;
      case RecordType::extended_segment_address:
        require_length(index, type, count, 2);
        // A segment base is the value times 16: 0x1234 gives 0x12340.
        base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4;
        break;
      case RecordType::extended_linear_address:
        require_length(index, type, count, 2);
        // A linear base is the value shifted up 16 bits: 0x0800 gives 0x08000000.
        base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
        break;
      case RecordType::start_segment_address:
      case RecordType::start_linear_address:
        // Start address records are only length-checked; they place nothing in flash.
        require_length(index, type, count, 4);
        break;
      default:
        throw FlashError(fmt::format("Record {}: unknown record type {:02x}", index, record[3]));
    }
  }

  // Nothing may land on programmed flash, neither from earlier payloads nor twice from this one.
  std::vector<const Write*> order;
  // Sorts pointers, not the writes themselves, so `writes` keeps record order. The pointers stay
  // valid because `writes` is not changed after this point.
  order.reserve(writes.size());
  for (const auto& w : writes) order.push_back(&w);
  std::sort(order.begin(), order.end(),
            [](const Write* a, const Write* b) { return a->address < b->address; });
  uint64_t previous_end = 0;
  for (const Write* w : order) {
    // Once sorted, an overlap inside the payload shows as a start below the previous end: 16 bytes
    // at 0x100 then 8 at 0x108 throws, since 0x108 < 0x110.
    if (w->address < previous_end)
      throw FlashError(fmt::format("Address 0x{:08x} is written twice", w->address));
    for (uint64_t a = w->address; a < w->address + w->data.size(); ++a)
      if (m_content.contains(a))
        throw FlashError(fmt::format("Address 0x{:08x} is already programmed", a));
    previous_end = w->address + w->data.size();
  }

  // Because no two writes overlap, the order they are applied in does not change the result.
  for (const auto& w : writes) m_content.write(w.address, w.data);
  m_base = base;
  // Counts every record, end-of-file and address records included.
  return index;
}

void FlashMemory::erase() {
  m_content = {};
  m_base = 0;
}

std::optional<AppVersion> FlashMemory::header_version() const {
  // Every byte of the header must be programmed; a gap anywhere in it gives nothing rather than a
  // read of missing bytes.
  if (m_content.empty()) return std::nullopt;
  const uint64_t start = m_content.min_address();
  for (uint64_t a = start; a < start + ravuzo::IMAGE_HEADER_READ_SIZE; ++a)
    if (!m_content.contains(a)) return std::nullopt;
  const auto header = m_content.read(start, ravuzo::IMAGE_HEADER_READ_SIZE);
  // After the magic, bytes 20 and 21 hold major and minor, 22–23 the revision and 24–27 the build,
  // both little-endian.
  if (le32(header, 0) != ravuzo::IMAGE_MAGIC) return std::nullopt;
  return AppVersion{header[20], header[21], static_cast<uint16_t>(header[22] | header[23] << 8),
                    le32(header, 24)};
}

std::optional<AppVersion> FlashMemory::startable_version(AppCheck check) const {
  auto version = header_version();
  // Erased flash, or flash with no header, gives nothing under either check; `header` accepts any
  // image whose header passes.
  if (!version || check == AppCheck::header) return version;
  // The boot loader's own check: the image as a whole must load.
  try {
    // Writes the content back out as HEX text and loads it as an image. Only whether construction
    // throws matters; the image object itself is thrown away.
    const std::string text = ihex::write_hex(m_content);
    ravuzo::Image image("flash.hex", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return version;
}

}  // namespace corvel::sim
