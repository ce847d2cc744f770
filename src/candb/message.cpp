/*
 * Implements a message as a checked spec plus its signals. The constructor validates them and
 * precomputes the multiplexer's index and the largest byte reach, which decode_into uses to skip
 * per-signal bounds checks on full frames. decode and decode_map are built on decode_into. encode
 * writes the multiplexer first and reads its value back, so that value decides which multiplexed
 * signals are written.
 */
#include "candb/message.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "candb/errors.h"

namespace corvel::candb {

Message::Message(MessageSpec spec, std::vector<Signal> signals)
    : m_spec(std::move(spec)), m_signals(std::move(signals)) {
  if (m_spec.length > 64)
    throw std::invalid_argument(fmt::format("message {} has length {}, at most 64", m_spec.name, m_spec.length));
  // 0x7FF is the largest 11-bit identifier and 0x1FFFFFFF the largest 29-bit one.
  const uint32_t id_limit = m_spec.is_extended ? 0x1FFFFFFF : 0x7FF;
  if (m_spec.frame_id > id_limit)
    throw std::invalid_argument(fmt::format("message {} has identifier 0x{:X}, too large for {} frames",
                                            m_spec.name, m_spec.frame_id,
                                            m_spec.is_extended ? "extended" : "standard"));
  // One pass does three things: it checks each signal's name against the earlier ones, takes the
  // largest byte reach and finds the single multiplexer.
  for (size_t i = 0; i < m_signals.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (m_signals[j].name() == m_signals[i].name())
        throw std::invalid_argument(
            fmt::format("message {} has two signals named {}", m_spec.name, m_signals[i].name()));
    m_reach = std::max(m_reach, m_signals[i].bytes_needed());
    if (m_signals[i].is_multiplexer()) {
      if (m_multiplexer >= 0)
        throw std::invalid_argument(fmt::format("message {} has more than one multiplexer signal", m_spec.name));
      m_multiplexer = static_cast<int>(i);
    }
  }
}

bool Message::is_sent_by(std::string_view node) const {
  return std::find(m_spec.senders.begin(), m_spec.senders.end(), node) != m_spec.senders.end();
}

const Signal* Message::find_signal(std::string_view name) const {
  for (const auto& s : m_signals)
    if (s.name() == name) return &s;
  return nullptr;
}

const Signal& Message::signal(std::string_view name) const {
  if (const Signal* s = find_signal(name)) return *s;
  throw LookupError(fmt::format("message {} has no signal {}", m_spec.name, name));
}

void Message::check_length(std::span<const uint8_t> data) const {
  if (data.size() < m_spec.length)
    throw DecodeError(fmt::format("message {} needs {} data bytes, the frame has {}", m_spec.name,
                                  m_spec.length, data.size()));
}

void Message::decode_into(std::span<const uint8_t> data, std::span<double> out) const {
  check_length(data);
  if (out.size() < m_signals.size())
    throw std::invalid_argument("decode_into: output holds fewer values than the message has signals");
  const uint8_t* bytes = data.data();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Take a length-8 message with one signal needing 10 bytes and an 8-byte frame: check_length
  // passes, all_in_frame is false, and that signal gets NaN while the others decode normally.
  const bool all_in_frame = data.size() >= m_reach;
  auto in_frame = [&](const Signal& s) { return all_in_frame || s.bytes_needed() <= data.size(); };
  // If the multiplexer itself lies past the data, there is no selector, and every multiplexed
  // signal gets NaN.
  const bool have_selector = m_multiplexer >= 0 && in_frame(m_signals[m_multiplexer]);
  const int64_t selector = have_selector ? m_signals[m_multiplexer].raw_integer(bytes) : 0;
  for (size_t i = 0; i < m_signals.size(); ++i) {
    const Signal& s = m_signals[i];
    const auto& mux = s.multiplexer_value();
    out[i] = (mux && (!have_selector || *mux != selector)) || !in_frame(s) ? nan : s.decode(bytes);
  }
}

std::vector<double> Message::decode(std::span<const uint8_t> data) const {
  std::vector<double> values(m_signals.size());
  decode_into(data, values);
  return values;
}

std::map<std::string, double, std::less<>> Message::decode_map(std::span<const uint8_t> data) const {
  const auto values = decode(data);
  std::map<std::string, double, std::less<>> result;
  for (size_t i = 0; i < m_signals.size(); ++i)
    if (!std::isnan(values[i]) || (!m_signals[i].multiplexer_value() && m_signals[i].bytes_needed() <= data.size()))
      result.emplace(m_signals[i].name(), values[i]);
  return result;
}

std::vector<uint8_t> Message::encode(const std::map<std::string, SignalValue, std::less<>>& values) const {
  // Names are checked before anything is written. A value for a multiplexed signal that ends up
  // unselected passes this check and is ignored.
  for (const auto& entry : values) {
    const Signal* s = find_signal(entry.first);
    if (!s) throw EncodeError(fmt::format("message {} has no signal {}", m_spec.name, entry.first));
    if (s->bytes_needed() > m_spec.length)
      throw EncodeError(fmt::format("signal {} does not fit in a message of {} bytes", s->name(), m_spec.length));
  }

  // A number goes through physical_to_raw, which checks the range. A label resolves to its
  // value-table key, and integer_to_raw checks that the key fits the bits.
  auto raw_of = [&](const Signal& s) -> uint64_t {
    auto it = values.find(s.name());
    if (it == values.end())
      throw EncodeError(fmt::format("message {}: no value for signal {}", m_spec.name, s.name()));
    if (const auto* number = std::get_if<double>(&it->second)) return s.physical_to_raw(*number);
    const auto& label = std::get<std::string>(it->second);
    const auto raw = s.raw_of_label(label);
    if (!raw) throw EncodeError(fmt::format("signal {}: no value is labelled \"{}\"", s.name(), label));
    return s.integer_to_raw(*raw);
  };

  // Bits that no signal writes stay zero.
  std::vector<uint8_t> data(m_spec.length, 0);
  int64_t selector = 0;
  const bool have_selector = m_multiplexer >= 0 && m_signals[m_multiplexer].bytes_needed() <= m_spec.length;
  if (have_selector) {
    const Signal& mux = m_signals[m_multiplexer];
    mux.insert_raw(data.data(), raw_of(mux));
    // The selector is read back from the frame, so it is compared exactly as decode compares it:
    // physical -1 in a 4-bit signed multiplexer writes 0xF and reads back as -1.
    selector = mux.raw_integer(data.data());
  }
  for (size_t i = 0; i < m_signals.size(); ++i) {
    const Signal& s = m_signals[i];
    // The multiplexer is already written. Signals past the length are never written, so they need
    // no value.
    if (static_cast<int>(i) == m_multiplexer || s.bytes_needed() > m_spec.length) continue;
    // raw_of is not called for unselected multiplexed signals, so they need no value either.
    if (s.multiplexer_value() && (!have_selector || *s.multiplexer_value() != selector)) continue;
    s.insert_raw(data.data(), raw_of(s));
  }
  return data;
}

}  // namespace corvel::candb
