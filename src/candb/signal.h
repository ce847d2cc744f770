#pragma once
// One signal of a CAN database message: where its bits lie in the frame, how raw bits become a
// physical value (physical = raw × factor + offset), its unit, comment, receivers and value table.
// Immutable after construction; the constructor checks the layout against the message length and
// resolves the bit positions once, so extracting or inserting the raw value is a handful of
// shifts and masks per byte touched.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvel::candb {

enum class ByteOrder { little_endian, big_endian };  // Intel (@1) and Motorola (@0)
enum class ValueType { integer, float32, float64 };  // SIG_VALTYPE_ 0, 1, 2

// Raw value → label, as VAL_ lists them.
using ValueTable = std::map<int64_t, std::string>;

// Attribute values from BA_ / BA_DEF_DEF_; enumeration attributes hold their label.
using AttributeValue = std::variant<int64_t, double, std::string>;
using AttributeMap = std::map<std::string, AttributeValue, std::less<>>;

// Everything a DBC file says about a signal; the input of `Signal`'s constructor.
struct SignalSpec {
  std::string name;
  unsigned start_bit = 0;  // DBC numbering: Intel the least significant bit, Motorola the most
  unsigned length = 0;
  ByteOrder byte_order = ByteOrder::little_endian;
  bool is_signed = false;
  ValueType value_type = ValueType::integer;
  double factor = 1.0;
  double offset = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  std::string unit;
  std::vector<std::string> receivers;
  std::string comment;
  ValueTable value_table;
  bool is_multiplexer = false;
  std::optional<int64_t> multiplexer_value;  // set for multiplexed signals (mNN)
  AttributeMap attributes;
};

class Signal {
public:
  // Throws std::invalid_argument when the layout is impossible: length 0 or over 64, a start bit
  // past the largest frame (512 bits), a float signal not 32 or a double not 64 bits long, a
  // factor of zero or not finite. Whether the signal fits its message is the message's concern
  // (`bytes_needed`).
  explicit Signal(SignalSpec spec);

  const std::string& name() const { return m_spec.name; }
  unsigned start_bit() const { return m_spec.start_bit; }
  unsigned length() const { return m_spec.length; }
  ByteOrder byte_order() const { return m_spec.byte_order; }
  bool is_signed() const { return m_spec.is_signed; }
  ValueType value_type() const { return m_spec.value_type; }
  double factor() const { return m_spec.factor; }
  double offset() const { return m_spec.offset; }
  double minimum() const { return m_spec.minimum; }
  double maximum() const { return m_spec.maximum; }
  const std::string& unit() const { return m_spec.unit; }
  const std::vector<std::string>& receivers() const { return m_spec.receivers; }
  const std::string& comment() const { return m_spec.comment; }
  const ValueTable& value_table() const { return m_spec.value_table; }
  bool is_multiplexer() const { return m_spec.is_multiplexer; }
  const std::optional<int64_t>& multiplexer_value() const { return m_spec.multiplexer_value; }
  const AttributeMap& attributes() const { return m_spec.attributes; }
  // Frame bytes up to and including the last one the signal touches.
  unsigned bytes_needed() const { return m_bytes_needed; }

  // The label of a raw value, or nullptr when the value table has none.
  const std::string* label(int64_t raw) const;
  // The raw value of a label, or nothing when no entry carries it.
  std::optional<int64_t> raw_of_label(std::string_view label) const;

  // Raw bits of the signal from frame data of at least `bytes_needed()` bytes (not checked here).
  uint64_t extract_raw(const uint8_t* data) const {
    uint64_t raw = 0;
    for (unsigned i = 0; i < m_segment_count; ++i) {
      const Segment& s = m_segments[i];
      raw |= static_cast<uint64_t>((data[s.byte] >> s.shift) & s.mask) << s.raw_shift;
    }
    return raw;
  }
  // Raw bits as a number: sign-extended for signed integers, reinterpreted for float signals.
  double raw_to_number(uint64_t raw) const;
  double decode(const uint8_t* data) const {
    return raw_to_number(extract_raw(data)) * m_spec.factor + m_spec.offset;
  }
  // Integer raw value (sign-extended when signed); for float signals the bits as an integer.
  int64_t raw_integer(const uint8_t* data) const;

  // Raw bits for a physical value; throws EncodeError when it does not fit the signal.
  uint64_t physical_to_raw(double physical) const;
  // Raw bits for a raw integer (a value-table key); throws EncodeError when it does not fit.
  uint64_t integer_to_raw(int64_t raw) const;
  // Writes the raw bits into frame data, leaving the other bits as they are.
  void insert_raw(uint8_t* data, uint64_t raw) const;

private:
  // One run of the signal's bits inside one byte: (data[byte] >> shift) & mask gives the raw
  // bits from raw_shift upwards.
  struct Segment {
    uint8_t byte = 0;
    uint8_t shift = 0;
    uint8_t mask = 0;
    uint8_t raw_shift = 0;
  };

  SignalSpec m_spec;
  std::array<Segment, 9> m_segments{};  // a 64-bit field touches at most 9 bytes
  unsigned m_segment_count = 0;
  unsigned m_bytes_needed = 0;
};

}  // namespace corvel::candb
