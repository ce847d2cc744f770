#pragma once
// A sparse map from 32-bit addresses to bytes, as an Intel HEX file or a raw binary describes a
// flash memory: runs of data with holes between them. Every address holds at most one byte;
// writing an address twice is an error. Reads of a range require data at every address of it.
//
// Data is kept as blocks of contiguous bytes keyed by their first address. Writing right after
// the end of a block extends it, so a file read in ascending order ends up as one block per run.
// Blocks may touch without being merged (data written in descending order); `runs()` reports
// the contiguous runs whatever the block layout.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace corvel::ihex {

class AddressMap {
public:
  // One past the highest address a 32-bit map can hold.
  static constexpr uint64_t address_limit = uint64_t{1} << 32;

  // A contiguous run of data: [begin, end).
  struct Run {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t size() const { return end - begin; }
    bool operator==(const Run&) const = default;
  };

  // Stores bytes at address..address+size-1. Throws AddressOverlapError when any of them already
  // holds data and HexError when the range runs past 0xFFFFFFFF; the map is unchanged then.
  void write(uint64_t address, std::span<const uint8_t> bytes);

  // Writers that know how much more data is coming (a file reader) say so here: the next block
  // started sets room aside for that many bytes, so a run read record by record grows in place
  // instead of being copied again and again (a later run gets the room once the earlier one is
  // over). `shrink_to_fit` returns room that was not used.
  void expect_more(std::size_t bytes) { m_expected = bytes; }
  void shrink_to_fit();

  // Copies out.size() bytes starting at address; throws NotEnoughDataError naming the first
  // address without data.
  void read_into(uint64_t address, std::span<uint8_t> out) const;
  std::vector<uint8_t> read(uint64_t address, uint64_t size) const;
  // Hands the stored bytes of [address, address+size) to `visit` piece by piece, without copying;
  // throws NotEnoughDataError (before the visit of the missing part) like read_into.
  void for_each_span(uint64_t address, uint64_t size,
                     const std::function<void(std::span<const uint8_t>)>& visit) const;

  bool empty() const { return m_blocks.empty(); }
  // Number of addresses holding data.
  uint64_t size() const { return m_size; }
  // Lowest and highest address holding data; both throw NotEnoughDataError on an empty map.
  uint32_t min_address() const;
  uint32_t max_address() const;
  // Whether the address holds data.
  bool contains(uint64_t address) const;

  // The contiguous runs in ascending order.
  std::vector<Run> runs() const;

  // Same addresses holding the same bytes (the block layout does not matter).
  bool operator==(const AddressMap& other) const;

private:
  // Block holding `address`, or end().
  std::map<uint32_t, std::vector<uint8_t>>::const_iterator find_block(uint64_t address) const;

  std::map<uint32_t, std::vector<uint8_t>> m_blocks;  // first address -> bytes; never overlapping
  uint64_t m_size = 0;
  void shrink_block(uint32_t first);

  std::size_t m_expected = 0;  // bytes still to come, from expect_more (less what came since)
  std::optional<uint32_t> m_roomy;  // the block given room for them, if any
  bool m_roomy_grew = false;        // whether data was appended to it
};

}  // namespace corvel::ihex
