/*
 * Keeps the object memory of a simulated H-bridge in a SimObjectStore keyed by (space, object),
 * using the parameter list for widths and write access. The constructor indexes the parameters and
 * takes the FAULT objects of the fault space, sorted, as history slots. `fill` writes texts,
 * numbers and a starting history, then keeps a copy of every stored value in `m_initial`, which
 * `restore_erased` puts back. Numbers are stored little-endian in the width given by the digits
 * that end the datatype. `record_fault` keeps the history newest-first and `write_history`
 * rewrites every slot, filling unused ones with zeros.
 */
#include "sim/hbridge_memory.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "hbridge/fault.h"

namespace corvel::sim {

namespace {

namespace obj = hbridge_objects;
using hbridge::FailureMode;
using hbridge::FaultCode;
using Record = std::array<uint8_t, 16>;

bool is_text(const hbridge::Parameter& p) {
  return p.datatype.starts_with("STRING");
}
bool is_fault(const hbridge::Parameter& p) {
  return p.datatype == "FAULT";
}

// The number that ends a type code ("UINT16" → 16, "STRING32" → 32), or `fallback`.
size_t trailing_number(const std::string& type, size_t fallback) {
  size_t i = type.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(type[i - 1]))) --i;
  return i == type.size() ? fallback : std::stoul(type.substr(i));
}

size_t number_width(const hbridge::Parameter& p) {
  if (p.datatype == "BOOL") return 1;
  // Bits divided by 8, clamped to 1–8 bytes: UINT16 gives 2, a type without digits gives 32 / 8 =
  // 4, and UINT4 gives 0, which is raised to 1.
  return std::clamp<size_t>(trailing_number(p.datatype, 32) / 8, 1, 8);
}

Record make_record(FaultCode code, FailureMode mode, uint32_t count, uint32_t instance,
                   uint32_t seconds, uint32_t data) {
  // Layout: byte 0 code, byte 1 mode, bytes 2–3 count, 4–7 instance, 8–11 seconds, 12–15 data,
  // each little-endian.
  Record r{};
  r[0] = static_cast<uint8_t>(code);
  r[1] = static_cast<uint8_t>(mode);
  // The count is capped rather than cut, so 70000 is stored as 0xFFFF and not as its low 16 bits,
  // 4464.
  const uint32_t fields[] = {std::min<uint32_t>(count, 0xFFFF), instance, seconds, data};
  for (int i = 0; i < 2; ++i) r[2 + i] = static_cast<uint8_t>(fields[0] >> (8 * i));
  for (int f = 1; f < 4; ++f)
    for (int i = 0; i < 4; ++i) r[4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
  return r;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace

HBridgeMemory::HBridgeMemory(SimObjectStore& store, std::vector<hbridge::Parameter> parameters)
    : m_store(store) {
  for (auto& p : parameters) {
    const std::pair<int, uint32_t> id{static_cast<int>(p.space), static_cast<uint32_t>(p.obj)};
    // History slots are the FAULT-typed parameters of the fault space; sorting them by object
    // number makes the lowest object slot 0, the most recent record.
    if (p.space == obj::FAULT_SPACE && is_fault(p)) m_history.push_back(id.second);
    m_parameters.emplace(id, std::move(p));
  }
  std::sort(m_history.begin(), m_history.end());
}

void HBridgeMemory::fill(const HBridgeIdentity& identity) {
  // Texts are chosen not to be 1, 2 or 4 bytes long, which a console read would show as a number.
  const std::string software = "2.4.1";
  const std::map<std::pair<int, uint32_t>, std::string> texts = {
      {{0, 234}, "58207-APP " + software},
      {{0, 588}, identity.serial_number},
      {{0, 2902}, "58207-C"},
      {{128, 0}, "58207 4-channel H-Bridge"},
      {{128, 1}, "58207-C"},
      {{128, 2}, identity.serial_number},
      {{128, 3}, "Rev C"},
      {{128, 4}, software},
      {{128, 5}, "1.3.0"},
      {{128, 6}, "2023-04-18"},
      {{128, 7}, "Bench module"},
      {{201, 12}, "Lift cylinder"},
      {{202, 12}, "Tilt cylinder"},
      {{203, 12}, "Conveyor motor"},
      {{204, 12}, "Spare output"},
  };
  // Settings the module runs with and the counters of its life so far.
  const std::map<std::pair<int, uint32_t>, uint32_t> numbers = {
      {obj::SOURCE_ADDRESS, static_cast<uint32_t>(identity.address)},
      {obj::CONTROL_SA, static_cast<uint32_t>(identity.control_address)},
      {obj::POWER_ON_COUNT, 86},
      {obj::OPERATING_TIME, identity.operating_seconds},
      {{255, 2}, 3},                                             // bus-off events
      {{255, 3}, 1},                                             // watchdog resets
      {{obj::PORT_TRIPS.first, obj::PORT_TRIPS.second + 2}, 2},  // port 3, as the history says
      {obj::SUPPLY_PEAK, 28640},
      {obj::TEMP_PEAK, 88 + 40},
  };

  // Fault objects are skipped here because `write_history` fills them below. A text without an
  // entry becomes "not set"; a number without one takes the parameter's default, or 0, in the
  // parameter's width.
  for (const auto& [id, p] : m_parameters) {
    if (is_fault(p)) continue;
    if (is_text(p)) {
      auto it = texts.find(id);
      m_store.put(id.first, id.second, bytes_of(it != texts.end() ? it->second : "not set"));
      continue;
    }
    auto it = numbers.find(id);
    const uint64_t value =
        it != numbers.end() ? it->second : static_cast<uint64_t>(p.datadefault.value_or(0));
    m_store.put(id.first, id.second, number_bytes(p, value));
  }

  const uint32_t now = identity.operating_seconds;
  // The hour meter `hours` hours back, clamped at 0: with `now` at 7200, `ago(3)` is 0, since 7200
  // ≤ 10800.
  auto ago = [now](uint32_t hours) { return now > hours * 3600 ? now - hours * 3600 : 0; };
  // Newest record first. If there are fewer than four slots the extra records are dropped; if
  // there are more, the rest are zeroed.
  write_history({
      make_record(FaultCode::FC_COMM_CONTROL, FailureMode::FM_TIMEOUT, 12, 0, ago(3), 0),
      make_record(FaultCode::FC_IO_OUTPUT_FAULT, FailureMode::FM_CURRENT_WARN_HIGH, 2, 3, ago(50),
                  19650),
      make_record(FaultCode::FC_SYS_VSUPPLY, FailureMode::FM_VOLTAGE_WARN_LOW, 5, 0, ago(310),
                  8740),
      make_record(FaultCode::FC_SYS_TEMP, FailureMode::FM_TEMPERATURE_WARN_HIGH, 1, 0, ago(900),
                  1172),
  });

  // Taken after the history is written, so every object that `fill` stored has a starting value
  // for `restore_erased`.
  m_initial.clear();
  for (const auto& [id, p] : m_parameters)
    if (auto value = m_store.get(id.first, id.second)) m_initial[id] = *value;
}

const hbridge::Parameter* HBridgeMemory::parameter(int space, uint32_t object) const {
  auto it = m_parameters.find({space, object});
  return it == m_parameters.end() ? nullptr : &it->second;
}

bool HBridgeMemory::read_only(int space, uint32_t object) const {
  const hbridge::Parameter* p = parameter(space, object);
  return p && p->write_access == hbridge::UserLevel::NOBODY;
}

std::optional<uint32_t> HBridgeMemory::number(obj::Id id) const {
  auto value = m_store.get(id.first, id.second);
  if (!value || value->empty()) return std::nullopt;
  uint32_t n = 0;
  // Only the first four bytes count, lowest first: 10 27 gives 0x2710 = 10000.
  for (size_t i = 0; i < std::min<size_t>(value->size(), 4); ++i)
    n |= uint32_t{(*value)[i]} << (8 * i);
  return n;
}

std::vector<uint8_t> HBridgeMemory::number_bytes(const hbridge::Parameter& p,
                                                 uint64_t value) const {
  std::vector<uint8_t> bytes(number_width(p));
  // Keeps the low bytes: 300 (0x12C) in a 1-byte object is stored as 0x2C.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

void HBridgeMemory::set_number(obj::Id id, uint32_t value) {
  if (const hbridge::Parameter* p = parameter(id.first, id.second))
    m_store.put(id.first, id.second, number_bytes(*p, value));
}

void HBridgeMemory::add_to(obj::Id id, uint32_t amount) {
  // The sum wraps in 32 bits and is then cut to the object's width, so a 1-byte counter at 255
  // plus 1 is stored as 0. An absent or empty object is left alone.
  if (auto n = number(id)) set_number(id, *n + amount);
}

void HBridgeMemory::raise_to(obj::Id id, uint32_t value) {
  // Writes only when the new value is larger, so peaks never go down.
  if (auto n = number(id); n && value > *n) set_number(id, value);
}

void HBridgeMemory::normalise(int space, uint32_t object) {
  const hbridge::Parameter* p = parameter(space, object);
  auto value = m_store.get(space, object);
  if (!p || !value) return;
  // Texts are cut to the smaller of their length and the STRING size, so a text without a size
  // keeps its length and shorter texts are not padded. Fault records take the fixed record size
  // and numbers take their width; resizing fills new bytes with zeros, which leaves a
  // little-endian value unchanged.
  const size_t size = is_text(*p)
                          ? std::min(value->size(), trailing_number(p->datatype, value->size()))
                      : is_fault(*p) ? hbridge::FaultRecord::size
                                     : number_width(*p);
  // Leaves the store alone when the value already has the right size.
  if (value->size() == size) return;
  value->resize(size);
  m_store.put(space, object, std::move(*value));
}

bool HBridgeMemory::restore_erased(int space) {
  bool history_erased = false;
  for (const auto& [id, initial] : m_initial) {
    // Only objects with a starting value that are now missing from the store come back.
    if (id.first != space || m_store.get(id.first, id.second)) continue;
    // A missing history slot is not restored by itself; any one missing slot zeroes the whole
    // history below.
    if (space == obj::FAULT_SPACE && is_fault(m_parameters.at(id)))
      history_erased = true;
    else
      m_store.put(id.first, id.second, initial);
  }
  if (history_erased) write_history({});
  return history_erased;
}

void HBridgeMemory::record_fault(const HBridgeFaultEvent& fault, uint32_t seconds) {
  std::vector<Record> records;
  uint32_t count = 1;
  for (uint32_t object : m_history) {
    auto value = m_store.get(obj::FAULT_SPACE, object);
    // Skips slots that are absent, the wrong size, or empty (code byte 0).
    if (!value || value->size() != hbridge::FaultRecord::size || (*value)[0] == 0) continue;
    const hbridge::FaultRecord old(*value);
    // A record with the same code, mode and instance is dropped from its place and its count
    // carried forward. With [A, B, C] and B at count 2, the result is [B at count 3, A, C].
    if (old.code_value() == static_cast<uint8_t>(fault.code) &&
        old.mode_value() == static_cast<uint8_t>(fault.mode) && old.instance() == fault.instance) {
      count = old.count() + 1u;
      continue;
    }
    Record r{};
    std::copy(value->begin(), value->end(), r.begin());
    records.push_back(r);
  }
  // The new record goes in front. `write_history` keeps only as many as there are slots, so when
  // the history is full the oldest record falls off.
  records.insert(records.begin(),
                 make_record(fault.code, fault.mode, count, fault.instance, seconds, fault.data));
  write_history(records);
}

void HBridgeMemory::write_history(const std::vector<Record>& records) {
  for (size_t i = 0; i < m_history.size(); ++i) {
    // Slots past the end of `records` are written as 16 zero bytes.
    const Record r = i < records.size() ? records[i] : Record{};
    m_store.put(obj::FAULT_SPACE, m_history[i], {r.begin(), r.end()});
  }
}

}  // namespace corvel::sim
