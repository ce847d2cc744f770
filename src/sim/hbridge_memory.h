#pragma once
// The memory objects of a simulated H-bridge module: every supported object of the module's
// parameter list (58207.db) in a SimObjectStore, with believable contents — identification texts,
// the settings at their defaults, diagnostic counters, and a fault history of a module that has
// seen some service — kept in the widths the parameter list gives (UINT16 is 2 bytes, a fault
// record 16, a text as long as it is).
//
// Also the module's own bookkeeping on that memory: recording a fault in the history (most recent
// first, one record per fault and place with a count), counters, width of written values, and
// putting back what an erase removed. Not thread-safe beyond the store itself: the module calls it
// from its hooks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hbridge/parameter.h"
#include "sim/hbridge_model.h"
#include "sim/sim_object_store.h"

namespace corvel::sim {

// Objects the module itself reads or keeps up to date, as (space, object).
namespace hbridge_objects {
using Id = std::pair<int, uint32_t>;
inline constexpr Id SOURCE_ADDRESS{129, 0};
inline constexpr Id COMMAND_TIMEOUT{129, 2};  // ms
inline constexpr Id CONTROL_SA{129, 3};
inline constexpr Id SUPPLY_LOW{129, 4};       // 10 mV
inline constexpr Id SUPPLY_HIGH{129, 5};      // 10 mV
inline constexpr Id OVERTEMP_LIMIT{129, 12};  // °C + 40
inline constexpr int FAULT_SPACE = 130;
inline constexpr Id POWER_ON_COUNT{255, 0};
inline constexpr Id OPERATING_TIME{255, 1};  // s
inline constexpr Id PORT_TRIPS{255, 4};      // ports 1 to 4: objects 4 to 7
inline constexpr Id OVERTEMP_EVENTS{255, 8};
inline constexpr Id SUPPLY_PEAK{255, 9};  // mV
inline constexpr Id TEMP_PEAK{255, 10};   // °C + 40
}  // namespace hbridge_objects

// What tells one simulated module from another.
struct HBridgeIdentity {
  std::string serial_number;  // e.g. "HB2304-0187"
  int address = 208;
  int control_address = 39;
  uint32_t operating_seconds = 0;  // hour meter at power-up
};

class HBridgeMemory {
 public:
  // Only supported parameters are expected (the readers return no others).
  HBridgeMemory(SimObjectStore& store, std::vector<hbridge::Parameter> parameters);

  // Puts every object's starting value into the store.
  void fill(const HBridgeIdentity& identity);

  const hbridge::Parameter* parameter(int space, uint32_t object) const;
  bool read_only(int space, uint32_t object) const;
  // The unsigned little-endian number an object holds, or nothing when it is absent or empty.
  std::optional<uint32_t> number(hbridge_objects::Id id) const;
  // Stores `value` in the object's width; an object the parameter list lacks is left alone.
  void set_number(hbridge_objects::Id id, uint32_t value);
  void add_to(hbridge_objects::Id id, uint32_t amount);
  void raise_to(hbridge_objects::Id id, uint32_t value);  // keeps the larger of the two

  // A written value as the object holds it: numbers cut or padded to their width, texts to their
  // longest length.
  void normalise(int space, uint32_t object);
  // Puts back, with their starting values, the objects of `space` that an erase removed; an erase
  // in the fault space clears the whole history instead, and returns true.
  bool restore_erased(int space);

  // Records `fault` as the most recent one, at hour meter `seconds`; a fault already in the
  // history at the same place moves to the front with its count raised.
  void record_fault(const HBridgeFaultEvent& fault, uint32_t seconds);
  std::size_t history_size() const { return m_history.size(); }

 private:
  std::vector<uint8_t> number_bytes(const hbridge::Parameter& p, uint64_t value) const;
  void write_history(const std::vector<std::array<uint8_t, 16>>& records);

  SimObjectStore& m_store;
  std::map<std::pair<int, uint32_t>, hbridge::Parameter> m_parameters;
  std::vector<uint32_t> m_history;  // objects of the fault space, in order
  std::map<std::pair<int, uint32_t>, std::vector<uint8_t>> m_initial;
};

}  // namespace corvel::sim
