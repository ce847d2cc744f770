#pragma once
// One message of a CAN database: identifier, frame format, length, senders, cycle time, comment and
// its signals, with the codec between frame data and physical signal values. Immutable after
// construction. Decoding needs no allocation with `decode_into`; it fails on frames shorter than
// the message, never reading past the data it is given. A signal that reaches past the message's
// length (sloppy files have them) is decoded only from frames long enough for it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "candb/signal.h"

namespace corvel::candb {

struct MessageSpec {
  std::string name;
  uint32_t frame_id = 0;        // without the DBC's extended-format flag (bit 31)
  bool is_extended = false;
  unsigned length = 0;          // bytes, 0 to 64
  std::vector<std::string> senders;
  std::string comment;
  std::optional<int> cycle_time;  // milliseconds; absent when the file gives none (or 0)
  AttributeMap attributes;
};

// A value to encode: a physical number, or a label of the signal's value table.
using SignalValue = std::variant<double, std::string>;

class Message {
public:
  // Throws std::invalid_argument for a length over 64, an identifier too large for its frame
  // format, two signals of one name or more than one multiplexer signal. Signals may reach past
  // the length (see `decode_into` and `encode`).
  Message(MessageSpec spec, std::vector<Signal> signals);

  const std::string& name() const { return m_spec.name; }
  uint32_t frame_id() const { return m_spec.frame_id; }
  bool is_extended() const { return m_spec.is_extended; }
  unsigned length() const { return m_spec.length; }
  const std::vector<std::string>& senders() const { return m_spec.senders; }
  bool is_sent_by(std::string_view node) const;
  const std::string& comment() const { return m_spec.comment; }
  const std::optional<int>& cycle_time() const { return m_spec.cycle_time; }
  const AttributeMap& attributes() const { return m_spec.attributes; }

  const std::vector<Signal>& signals() const { return m_signals; }
  const Signal* find_signal(std::string_view name) const;
  const Signal& signal(std::string_view name) const;  // throws LookupError

  // Physical values (raw × factor + offset, labels not substituted), one per signal in the order
  // of `signals()`. A multiplexed signal whose multiplexer does not select it, and a signal that
  // reaches past the end of `data`, get NaN. Throws DecodeError when `data` is shorter than the
  // message; `out` must hold one entry per signal.
  void decode_into(std::span<const uint8_t> data, std::span<double> out) const;
  std::vector<double> decode(std::span<const uint8_t> data) const;
  // The same as a map from signal name to value; signals that got NaN for being unselected or
  // out of the frame are left out.
  std::map<std::string, double, std::less<>> decode_map(std::span<const uint8_t> data) const;

  // Frame data of `length()` bytes, unused bits zero. Every signal needs a value, except
  // multiplexed signals that the multiplexer's value does not select and signals that reach past
  // the length; a text value is looked up in the signal's value table. Throws EncodeError for a
  // missing value, a name that is no signal of the message, a value for a signal past the length,
  // an unknown label or a value that does not fit.
  std::vector<uint8_t> encode(const std::map<std::string, SignalValue, std::less<>>& values) const;

private:
  void check_length(std::span<const uint8_t> data) const;

  MessageSpec m_spec;
  std::vector<Signal> m_signals;
  int m_multiplexer = -1;  // index of the multiplexer signal, or -1
  unsigned m_reach = 0;    // largest bytes_needed() of the signals
};

}  // namespace corvel::candb
