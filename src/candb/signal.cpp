/*
 * Implements a signal's bit layout and value conversions. The constructor turns the DBC start bit
 * and byte order into frame bit positions, then merges them into per-byte segments (byte, shift,
 * mask, raw_shift). extract_raw and insert_raw walk these segments, so decoding and encoding never
 * recompute the layout. raw_to_number and physical_to_raw convert between raw bits and physical
 * values, with sign extension, float reinterpretation and range checks.
 */
#include "candb/signal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "candb/errors.h"

namespace corvel::candb {

namespace {

// Frame bit positions (byte × 8 + bit in byte) of a signal's raw bits, least significant first.
std::vector<unsigned> bit_positions(const SignalSpec& s) {
  std::vector<unsigned> positions(s.length);
  if (s.byte_order == ByteOrder::little_endian) {
    // Intel bits are consecutive: start 12, length 8 gives positions 12..19, in bytes 1 and 2.
    for (unsigned i = 0; i < s.length; ++i) positions[i] = s.start_bit + i;
    return positions;
  }
  // Motorola: start_bit is the most significant bit; walking towards the least significant bit
  // goes down inside a byte and continues at bit 7 of the next byte.
  unsigned pos = s.start_bit;
  // Positions fill from the most significant end. Start 7, length 16 stores 7..0 at indices 15..8,
  // then 15..8 at indices 7..0: the high byte is byte 0 and the low byte is byte 1.
  for (unsigned k = 0; k < s.length; ++k) {
    positions[s.length - 1 - k] = pos;
    // From bit 0 of byte b (position 8b) the walk continues at bit 7 of byte b+1 (position 8b+15).
    pos = (pos % 8 == 0) ? pos + 15 : pos - 1;
  }
  return positions;
}

// 64 is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t low_mask(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

}  // namespace

Signal::Signal(SignalSpec spec) : m_spec(std::move(spec)) {
  const auto& s = m_spec;
  if (s.length == 0 || s.length > 64)
    throw std::invalid_argument(fmt::format("signal {} has length {}, must be 1 to 64", s.name, s.length));
  if (s.value_type == ValueType::float32 && s.length != 32)
    throw std::invalid_argument(fmt::format("float signal {} must be 32 bits long, not {}", s.name, s.length));
  if (s.value_type == ValueType::float64 && s.length != 64)
    throw std::invalid_argument(fmt::format("double signal {} must be 64 bits long, not {}", s.name, s.length));
  if (!std::isfinite(s.factor) || s.factor == 0.0 || !std::isfinite(s.offset))
    throw std::invalid_argument(fmt::format("signal {} has an invalid factor or offset", s.name));
  // 512 bits is 64 bytes, the largest frame. A Motorola field may still walk past it; bytes_needed
  // shows how far it reaches.
  if (s.start_bit >= 512)
    throw std::invalid_argument(fmt::format("signal {} starts at bit {}, past the largest frame", s.name, s.start_bit));

  const auto positions = bit_positions(s);
  // Intel start 4, length 12 gives two segments: byte 0 with shift 4, mask 0x0F and raw_shift 0,
  // then byte 1 with shift 0, mask 0xFF and raw_shift 4. Motorola positions also rise within a
  // byte in this order, so they merge the same way.
  for (unsigned i = 0; i < s.length; ++i) {
    const unsigned byte = positions[i] / 8, bit = positions[i] % 8;
    m_bytes_needed = std::max(m_bytes_needed, byte + 1);
    const bool extends = m_segment_count > 0 && m_segments[m_segment_count - 1].byte == byte &&
                         i > 0 && positions[i - 1] + 1 == positions[i];
    if (extends) {
      Segment& seg = m_segments[m_segment_count - 1];
      // The mask grows by one bit at the top; the shift stays at the run's first bit.
      seg.mask = static_cast<uint8_t>((seg.mask << 1) | 1);
    } else {
      // A 64-bit field that starts mid-byte touches 9 bytes, which is the array's size.
      m_segments[m_segment_count++] =
          Segment{static_cast<uint8_t>(byte), static_cast<uint8_t>(bit), 1, static_cast<uint8_t>(i)};
    }
  }
}

const std::string* Signal::label(int64_t raw) const {
  auto it = m_spec.value_table.find(raw);
  return it == m_spec.value_table.end() ? nullptr : &it->second;
}

std::optional<int64_t> Signal::raw_of_label(std::string_view label) const {
  for (const auto& [raw, text] : m_spec.value_table)
    if (text == label) return raw;
  return std::nullopt;
}

double Signal::raw_to_number(uint64_t raw) const {
  switch (m_spec.value_type) {
    // The constructor guarantees 32 or 64 bits here, so the bits are read as an IEEE float or
    // double.
    case ValueType::float32: return std::bit_cast<float>(static_cast<uint32_t>(raw));
    case ValueType::float64: return std::bit_cast<double>(raw);
    case ValueType::integer: break;
  }
  // Sign extension: 8-bit signed raw 0xFF becomes -1. At 64 bits the int64 cast alone does it.
  if (m_spec.is_signed && m_spec.length < 64 && (raw >> (m_spec.length - 1)) & 1)
    raw |= ~low_mask(m_spec.length);
  return m_spec.is_signed ? static_cast<double>(static_cast<int64_t>(raw)) : static_cast<double>(raw);
}

int64_t Signal::raw_integer(const uint8_t* data) const {
  uint64_t raw = extract_raw(data);
  // This is the integer counterpart of raw_to_number; float signals return their bits unchanged.
  if (m_spec.value_type == ValueType::integer && m_spec.is_signed && m_spec.length < 64 &&
      (raw >> (m_spec.length - 1)) & 1)
    raw |= ~low_mask(m_spec.length);
  return static_cast<int64_t>(raw);
}

uint64_t Signal::physical_to_raw(double physical) const {
  const auto& s = m_spec;
  if (!std::isfinite(physical))
    throw EncodeError(fmt::format("signal {}: value {} is not a finite number", s.name, physical));
  // A half step of slack so that values computed in floating point at the limits still pass.
  const double slack = std::fabs(s.factor) / 2;
  // The range is checked only when minimum < maximum, so min == max accepts any value. With factor
  // 0.1 and maximum 100, values up to 100.05 pass.
  if (s.minimum < s.maximum && (physical < s.minimum - slack || physical > s.maximum + slack))
    throw EncodeError(
        fmt::format("signal {}: value {} is outside {}..{}", s.name, physical, s.minimum, s.maximum));
  // Physical 25 with offset -40 and factor 0.5 scales to 130.
  const double scaled = (physical - s.offset) / s.factor;
  switch (s.value_type) {
    case ValueType::float32:
      // Without this check the cast could produce infinity.
      if (std::fabs(scaled) > std::numeric_limits<float>::max())
        throw EncodeError(fmt::format("signal {}: value {} does not fit in a float", s.name, physical));
      return std::bit_cast<uint32_t>(static_cast<float>(scaled));
    case ValueType::float64:
      return std::bit_cast<uint64_t>(scaled);
    case ValueType::integer: break;
  }
  // Rounds to nearest under the current floating-point rounding mode.
  const double rounded = std::nearbyint(scaled);
  // Both bounds are exact powers of two, so the comparisons are exact in double.
  const double lo = s.is_signed ? -std::ldexp(1.0, static_cast<int>(s.length) - 1) : 0.0;
  const double hi = s.is_signed ? std::ldexp(1.0, static_cast<int>(s.length) - 1)
                                : std::ldexp(1.0, static_cast<int>(s.length));
  // The bounds are half-open: an unsigned 8-bit signal accepts 0..255, a signed one -128..127.
  if (!(rounded >= lo && rounded < hi))
    throw EncodeError(
        fmt::format("signal {}: value {} does not fit in {} bits", s.name, physical, s.length));
  // Signed values go through int64, so -1 becomes all ones, and the mask then keeps 0xFF for 8
  // bits.
  const uint64_t bits = s.is_signed ? static_cast<uint64_t>(static_cast<int64_t>(rounded))
                                    : static_cast<uint64_t>(rounded);
  return bits & low_mask(s.length);
}

uint64_t Signal::integer_to_raw(int64_t raw) const {
  const auto& s = m_spec;
  // For float signals the key is mapped back to physical through factor and offset, then encoded
  // like any number.
  if (s.value_type != ValueType::integer) return physical_to_raw(static_cast<double>(raw) * s.factor + s.offset);
  bool fits;
  // At 64 bits any signed key fits, and an unsigned key needs only to be non-negative.
  if (s.length == 64)
    fits = s.is_signed || raw >= 0;
  else if (s.is_signed)
    fits = raw >= -(int64_t{1} << (s.length - 1)) && raw < (int64_t{1} << (s.length - 1));
  else
    fits = raw >= 0 && static_cast<uint64_t>(raw) <= low_mask(s.length);
  if (!fits)
    throw EncodeError(fmt::format("signal {}: raw value {} does not fit in {} bits", s.name, raw, s.length));
  return static_cast<uint64_t>(raw) & low_mask(s.length);
}

void Signal::insert_raw(uint8_t* data, uint64_t raw) const {
  for (unsigned i = 0; i < m_segment_count; ++i) {
    const Segment& s = m_segments[i];
    // Each segment clears only its own field in the byte and ORs in its bits, so several signals
    // can be written into one buffer.
    const uint8_t bits = static_cast<uint8_t>((raw >> s.raw_shift) & s.mask);
    data[s.byte] = static_cast<uint8_t>((data[s.byte] & ~(s.mask << s.shift)) | (bits << s.shift));
  }
}

}  // namespace corvel::candb
