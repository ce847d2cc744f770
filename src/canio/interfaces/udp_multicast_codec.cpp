#include "canio/interfaces/udp_multicast_codec.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "canio/errors.h"

namespace corvel::canio::udp_multicast {

namespace {

// ---- encoding ----

void put_be(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_key(std::string& out, std::string_view key) {  // every key is shorter than 32 bytes
  out.push_back(static_cast<char>(0xA0 | key.size()));
  out.append(key);
}

void put_bool(std::string& out, bool value) { out.push_back(static_cast<char>(value ? 0xC3 : 0xC2)); }

void put_uint(std::string& out, uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value <= 0xFF) {
    out.push_back(static_cast<char>(0xCC));
    put_be(out, value, 1);
  } else if (value <= 0xFFFF) {
    out.push_back(static_cast<char>(0xCD));
    put_be(out, value, 2);
  } else if (value <= 0xFFFFFFFF) {
    out.push_back(static_cast<char>(0xCE));
    put_be(out, value, 4);
  } else {
    out.push_back(static_cast<char>(0xCF));
    put_be(out, value, 8);
  }
}

void put_str(std::string& out, std::string_view s) {
  if (s.size() < 32) {
    out.push_back(static_cast<char>(0xA0 | s.size()));
  } else if (s.size() <= 0xFF) {
    out.push_back(static_cast<char>(0xD9));
    put_be(out, s.size(), 1);
  } else if (s.size() <= 0xFFFF) {
    out.push_back(static_cast<char>(0xDA));
    put_be(out, s.size(), 2);
  } else {
    out.push_back(static_cast<char>(0xDB));
    put_be(out, s.size(), 4);
  }
  out.append(s);
}

// ---- decoding ----

[[noreturn]] void invalid(const std::string& reason) {
  throw CanOperationError("Invalid udp_multicast datagram: " + reason, EBADMSG);
}

struct Value {
  enum Kind { Nil, Bool, Int, Float, Str, Bin } kind = Nil;
  bool b = false;
  bool negative = false;
  uint64_t u = 0;  // magnitude for Int
  double f = 0;
  std::string_view bytes;  // Str and Bin
};

class Reader {
public:
  explicit Reader(std::span<const uint8_t> data) : m_data(data) {}
  bool at_end() const { return m_pos == m_data.size(); }

  uint8_t byte() {
    need(1);
    return m_data[m_pos++];
  }
  uint64_t be(int n) {
    need(static_cast<std::size_t>(n));
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | m_data[m_pos++];
    return v;
  }
  std::string_view take(std::size_t n) {
    need(n);
    std::string_view s(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
    m_pos += n;
    return s;
  }

  Value value() {
    Value v;
    const uint8_t t = byte();
    if (t <= 0x7F) return int_value(t, false);
    if (t >= 0xE0) return int_value(static_cast<uint64_t>(0x100 - t), true);
    if ((t & 0xE0) == 0xA0) return text(Value::Str, t & 0x1F);
    switch (t) {
      case 0xC0: return v;
      case 0xC2: case 0xC3: v.kind = Value::Bool; v.b = t == 0xC3; return v;
      case 0xC4: return text(Value::Bin, be(1));
      case 0xC5: return text(Value::Bin, be(2));
      case 0xC6: return text(Value::Bin, be(4));
      case 0xCA: v.kind = Value::Float; v.f = std::bit_cast<float>(static_cast<uint32_t>(be(4))); return v;
      case 0xCB: v.kind = Value::Float; v.f = std::bit_cast<double>(be(8)); return v;
      case 0xCC: return int_value(be(1), false);
      case 0xCD: return int_value(be(2), false);
      case 0xCE: return int_value(be(4), false);
      case 0xCF: return int_value(be(8), false);
      case 0xD0: return signed_value(static_cast<int8_t>(be(1)));
      case 0xD1: return signed_value(static_cast<int16_t>(be(2)));
      case 0xD2: return signed_value(static_cast<int32_t>(be(4)));
      case 0xD3: return signed_value(static_cast<int64_t>(be(8)));
      case 0xD9: return text(Value::Str, be(1));
      case 0xDA: return text(Value::Str, be(2));
      case 0xDB: return text(Value::Str, be(4));
      default: invalid("unsupported msgpack type 0x" + hex(t));
    }
  }

private:
  static std::string hex(uint8_t t) {
    const char* digits = "0123456789abcdef";
    return {digits[t >> 4], digits[t & 15]};
  }
  void need(std::size_t n) const {
    if (n > m_data.size() - m_pos) invalid("truncated");
  }
  static Value int_value(uint64_t magnitude, bool negative) {
    Value v;
    v.kind = Value::Int;
    v.u = magnitude;
    v.negative = negative && magnitude != 0;
    return v;
  }
  static Value signed_value(int64_t x) {
    return x < 0 ? int_value(static_cast<uint64_t>(-(x + 1)) + 1, true) : int_value(static_cast<uint64_t>(x), false);
  }
  Value text(Value::Kind kind, uint64_t n) {
    Value v;
    v.kind = kind;
    v.bytes = take(static_cast<std::size_t>(n));
    return v;
  }

  std::span<const uint8_t> m_data;
  std::size_t m_pos = 0;
};

bool as_bool(const Value& v, const char* key) {
  if (v.kind != Value::Bool) invalid(std::string(key) + " is not a boolean");
  return v.b;
}

uint64_t as_uint(const Value& v, const char* key) {
  if (v.kind != Value::Int || v.negative) invalid(std::string(key) + " is not a non-negative integer");
  return v.u;
}

}  // namespace

std::string encode_datagram(const Message& frame) {
  std::string out;
  out.reserve(160 + frame.channel.size());
  out.push_back(static_cast<char>(0x8B));  // map of 11 entries
  put_key(out, "timestamp");
  out.push_back(static_cast<char>(0xCB));
  put_be(out, std::bit_cast<uint64_t>(frame.timestamp), 8);
  put_key(out, "arbitration_id");
  put_uint(out, frame.arbitration_id);
  put_key(out, "is_extended_id");
  put_bool(out, frame.is_extended_id);
  put_key(out, "is_remote_frame");
  put_bool(out, frame.is_remote_frame);
  put_key(out, "is_error_frame");
  put_bool(out, frame.is_error_frame);
  put_key(out, "channel");
  if (frame.channel.empty()) out.push_back(static_cast<char>(0xC0));
  else put_str(out, frame.channel);
  put_key(out, "dlc");
  put_uint(out, frame.dlc);
  put_key(out, "data");
  const auto payload = frame.is_remote_frame ? std::span<const uint8_t>() : frame.payload();
  out.push_back(static_cast<char>(0xC4));
  out.push_back(static_cast<char>(payload.size()));
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  put_key(out, "is_fd");
  put_bool(out, false);
  put_key(out, "bitrate_switch");
  put_bool(out, false);
  put_key(out, "error_state_indicator");
  put_bool(out, false);
  return out;
}

Message decode_datagram(std::span<const uint8_t> datagram) {
  Reader in(datagram);
  const uint8_t head = in.byte();
  std::size_t entries = 0;
  if ((head & 0xF0) == 0x80) entries = head & 0x0F;
  else if (head == 0xDE) entries = static_cast<std::size_t>(in.be(2));
  else invalid("not a map");

  Message frame;
  std::optional<uint64_t> id, dlc;
  std::optional<std::string_view> data;
  for (std::size_t i = 0; i < entries; ++i) {
    const Value key = in.value();
    if (key.kind != Value::Str) invalid("a key is not a string");
    const Value v = in.value();
    const std::string_view k = key.bytes;
    if (k == "timestamp") {
      if (v.kind == Value::Float) frame.timestamp = v.f;
      else if (v.kind == Value::Int) frame.timestamp = v.negative ? -static_cast<double>(v.u) : static_cast<double>(v.u);
      else invalid("timestamp is not a number");
    } else if (k == "arbitration_id") {
      id = as_uint(v, "arbitration_id");
    } else if (k == "is_extended_id") {
      frame.is_extended_id = as_bool(v, "is_extended_id");
    } else if (k == "is_remote_frame") {
      frame.is_remote_frame = as_bool(v, "is_remote_frame");
    } else if (k == "is_error_frame") {
      frame.is_error_frame = as_bool(v, "is_error_frame");
    } else if (k == "channel") {
      if (v.kind == Value::Str) frame.channel = std::string(v.bytes);
      else if (v.kind == Value::Int) frame.channel = (v.negative ? "-" : "") + std::to_string(v.u);
      else if (v.kind != Value::Nil) invalid("channel is not a string, integer or nil");
    } else if (k == "dlc") {
      dlc = as_uint(v, "dlc");
    } else if (k == "data") {
      if (v.kind != Value::Bin && v.kind != Value::Str) invalid("data is not binary");
      data = v.bytes;
    } else if (k == "is_fd") {
      if (as_bool(v, "is_fd")) invalid("CAN FD frames are not supported");
    }
    // Other keys (bitrate_switch, error_state_indicator, future additions) carry nothing we keep.
  }
  if (!in.at_end()) invalid("trailing bytes");
  if (!id) invalid("arbitration_id is missing");
  if (*id > (frame.is_extended_id ? 0x1FFFFFFFu : 0x7FFu))
    invalid("arbitration_id out of range");
  frame.arbitration_id = static_cast<uint32_t>(*id);
  const std::string_view bytes = data.value_or(std::string_view());
  if (bytes.size() > Message::max_data) invalid("more than 8 data bytes");
  const uint64_t length = dlc.value_or(bytes.size());
  if (length > Message::max_data) invalid("dlc above 8");
  if (!frame.is_remote_frame && bytes.size() != length) invalid("dlc does not match the data");
  frame.dlc = static_cast<uint8_t>(length);
  // A remote frame carries no data on the bus; whatever bytes came with one are not kept.
  if (!frame.is_remote_frame && !bytes.empty()) std::memcpy(frame.data.data(), bytes.data(), bytes.size());
  frame.is_rx = true;
  return frame;
}

}  // namespace corvel::canio::udp_multicast
