#include "ihex/address_map.h"

#include <algorithm>
#include <iterator>
#include <fmt/format.h>

#include "ihex/errors.h"

namespace corvel::ihex {

namespace {
uint64_t block_end(const std::pair<const uint32_t, std::vector<uint8_t>>& block) {
  return uint64_t{block.first} + block.second.size();
}
}  // namespace

void AddressMap::write(uint64_t address, std::span<const uint8_t> bytes) {
  if (bytes.empty())
    return;
  const uint64_t end = address + bytes.size();
  if (address >= address_limit || end > address_limit)
    throw HexError(fmt::format("Data at 0x{:x} runs past the end of the 32-bit address space", address));

  // The block after the new data must start at or after its end ...
  auto next = m_blocks.lower_bound(static_cast<uint32_t>(address));
  if (next != m_blocks.end() && next->first < end)
    throw AddressOverlapError(next->first);
  // ... and the block before it must end at or before its start.
  if (next != m_blocks.begin()) {
    auto prev = std::prev(next);
    const uint64_t prev_end = block_end(*prev);
    if (prev_end > address)
      throw AddressOverlapError(address);
    if (prev_end == address) {
      prev->second.insert(prev->second.end(), bytes.begin(), bytes.end());
      m_size += bytes.size();
      m_expected -= std::min(m_expected, bytes.size());
      if (m_roomy && prev->first == *m_roomy) m_roomy_grew = true;
      return;
    }
  }
  // Room for what is still expected goes to one block at a time: the previous roomy block gives
  // back what it did not use, and a roomy block that never grew (data arriving in descending
  // order) ends the handing out of room altogether.
  std::size_t room = bytes.size();
  if (m_expected > 0 && (!m_roomy || m_roomy_grew)) {
    if (m_roomy) shrink_block(*m_roomy);
    room = std::max(room, m_expected);
    m_roomy = static_cast<uint32_t>(address);
    m_roomy_grew = false;
  }
  std::vector<uint8_t> block;
  block.reserve(room);
  block.assign(bytes.begin(), bytes.end());
  m_blocks.emplace_hint(next, static_cast<uint32_t>(address), std::move(block));
  m_size += bytes.size();
  m_expected -= std::min(m_expected, bytes.size());
}

void AddressMap::shrink_block(uint32_t first) {
  auto it = m_blocks.find(first);
  if (it == m_blocks.end()) return;
  auto& bytes = it->second;
  if (bytes.capacity() - bytes.size() > bytes.size() / 8)  // a little slack is not worth a copy
    bytes.shrink_to_fit();
}

void AddressMap::shrink_to_fit() {
  if (m_roomy) shrink_block(*m_roomy);
  m_expected = 0;
  m_roomy.reset();
  m_roomy_grew = false;
}

std::map<uint32_t, std::vector<uint8_t>>::const_iterator AddressMap::find_block(uint64_t address) const {
  if (address >= address_limit)
    return m_blocks.end();
  auto it = m_blocks.upper_bound(static_cast<uint32_t>(address));
  if (it == m_blocks.begin())
    return m_blocks.end();
  --it;
  return block_end(*it) > address ? it : m_blocks.end();
}

void AddressMap::for_each_span(uint64_t address, uint64_t size,
                               const std::function<void(std::span<const uint8_t>)>& visit) const {
  uint64_t at = address;
  const uint64_t end = address + size;
  auto block = find_block(at);
  while (at < end) {
    if (block == m_blocks.end() || block->first > at || block_end(*block) <= at)
      throw NotEnoughDataError(at, address, size);
    const uint64_t offset = at - block->first;
    const uint64_t count = std::min<uint64_t>(end - at, block->second.size() - offset);
    visit({block->second.data() + offset, static_cast<std::size_t>(count)});
    at += count;
    ++block;  // a touching block continues the range; anything else fails above
  }
}

void AddressMap::read_into(uint64_t address, std::span<uint8_t> out) const {
  uint8_t* dest = out.data();
  for_each_span(address, out.size(), [&](std::span<const uint8_t> piece) {
    dest = std::copy(piece.begin(), piece.end(), dest);
  });
}

std::vector<uint8_t> AddressMap::read(uint64_t address, uint64_t size) const {
  // Walk the range first, so a size taken from a damaged file fails before anything is allocated.
  for_each_span(address, size, [](std::span<const uint8_t>) {});
  std::vector<uint8_t> out(static_cast<std::size_t>(size));
  read_into(address, out);
  return out;
}

uint32_t AddressMap::min_address() const {
  if (m_blocks.empty())
    throw NotEnoughDataError(0, 0, 1);
  return m_blocks.begin()->first;
}

uint32_t AddressMap::max_address() const {
  if (m_blocks.empty())
    throw NotEnoughDataError(0, 0, 1);
  return static_cast<uint32_t>(block_end(*m_blocks.rbegin()) - 1);
}

bool AddressMap::contains(uint64_t address) const { return find_block(address) != m_blocks.end(); }

std::vector<AddressMap::Run> AddressMap::runs() const {
  std::vector<Run> out;
  for (const auto& block : m_blocks) {
    if (!out.empty() && out.back().end == block.first)
      out.back().end = block_end(block);
    else
      out.push_back({block.first, block_end(block)});
  }
  return out;
}

bool AddressMap::operator==(const AddressMap& other) const {
  if (m_size != other.m_size)
    return false;
  const auto mine = runs();
  if (mine != other.runs())
    return false;
  for (const auto& run : mine) {
    bool same = true;
    uint64_t at = run.begin;
    for_each_span(run.begin, run.size(), [&](std::span<const uint8_t> piece) {
      std::size_t offset = 0;
      other.for_each_span(at, piece.size(), [&](std::span<const uint8_t> theirs) {
        same = same && std::equal(theirs.begin(), theirs.end(), piece.begin() + offset);
        offset += theirs.size();
      });
      at += piece.size();
    });
    if (!same)
      return false;
  }
  return true;
}

}  // namespace corvel::ihex
