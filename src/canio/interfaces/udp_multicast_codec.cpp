#include "canio/interfaces/udp_multicast_codec.h"

// Header-only use of msgpack-cxx, without its optional Boost parts.
#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "canio/errors.h"

namespace corvel::canio::udp_multicast {

namespace {

// msgpack's packer writes through any object with write(const char*, size_t).
struct StringSink {
  std::string& out;
  void write(const char* bytes, std::size_t n) { out.append(bytes, n); }
};

[[noreturn]] void invalid(const std::string& reason) {
  throw CanOperationError("Invalid udp_multicast datagram: " + reason, EBADMSG);
}

const char* type_name(msgpack::type::object_type type) {
  switch (type) {
    case msgpack::type::ARRAY: return "array";
    case msgpack::type::MAP: return "map";
    case msgpack::type::EXT: return "extension";
    default: return "value";
  }
}

bool as_bool(const msgpack::object& v, const char* key) {
  if (v.type != msgpack::type::BOOLEAN) invalid(std::string(key) + " is not a boolean");
  return v.via.boolean;
}

uint64_t as_uint(const msgpack::object& v, const char* key) {
  if (v.type != msgpack::type::POSITIVE_INTEGER) invalid(std::string(key) + " is not a non-negative integer");
  return v.via.u64;
}

// Strings and binary data stay in the datagram instead of being copied into the unpacker's zone;
// the frame takes what it keeps before the datagram goes.
constexpr std::size_t max_depth = 8;

bool reference_in_place(msgpack::type::object_type, std::size_t, void*) { return true; }

msgpack::object_handle unpack(std::span<const uint8_t> datagram) {
  const char* bytes = reinterpret_cast<const char*>(datagram.data());
  std::size_t offset = 0;
  msgpack::object_handle handle;
  // The unpacker allocates an array's or map's elements when it reads the header, before they
  // arrive: a count is bounded by the bytes there are (every element takes one at least), and the
  // nesting by a depth no frame comes near, or a few bytes would ask for gigabytes.
  const std::size_t n = datagram.size();
  const msgpack::unpack_limit limit(n, n, n, n, n, max_depth);
  try {
    msgpack::unpack(handle, bytes, n, offset, reference_in_place, nullptr, limit);
  } catch (const msgpack::insufficient_bytes&) {
    invalid("truncated");
  } catch (const msgpack::depth_size_overflow&) {
    invalid("nested too deeply");
  } catch (const msgpack::size_overflow&) {
    invalid("a length exceeds the datagram");
  } catch (const msgpack::unpack_error& e) {
    invalid(e.what());
  }
  if (offset != datagram.size()) invalid("trailing bytes");
  return handle;
}

}  // namespace

std::string encode_datagram(const Message& frame) {
  std::string out;
  out.reserve(160 + frame.channel.size());
  StringSink sink{out};
  msgpack::packer<StringSink> pk(sink);
  pk.pack_map(11);
  pk.pack(std::string_view("timestamp"));
  // Always a float64, as Python's packer writes it: msgpack-cxx's pack_double would turn a whole
  // number of seconds into an integer. The packer writes straight through, so the bytes go in here.
  const uint64_t bits = std::bit_cast<uint64_t>(frame.timestamp);
  out.push_back(static_cast<char>(0xCB));
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
  pk.pack(std::string_view("arbitration_id"));
  pk.pack_uint32(frame.arbitration_id);
  pk.pack(std::string_view("is_extended_id"));
  pk.pack(frame.is_extended_id);
  pk.pack(std::string_view("is_remote_frame"));
  pk.pack(frame.is_remote_frame);
  pk.pack(std::string_view("is_error_frame"));
  pk.pack(frame.is_error_frame);
  pk.pack(std::string_view("channel"));
  if (frame.channel.empty()) pk.pack_nil();
  else pk.pack(std::string_view(frame.channel));
  pk.pack(std::string_view("dlc"));
  pk.pack_uint8(frame.dlc);
  pk.pack(std::string_view("data"));
  const auto payload = frame.is_remote_frame ? std::span<const uint8_t>() : frame.payload();
  pk.pack_bin(static_cast<uint32_t>(payload.size()));
  pk.pack_bin_body(reinterpret_cast<const char*>(payload.data()), static_cast<uint32_t>(payload.size()));
  pk.pack(std::string_view("is_fd"));
  pk.pack(false);
  pk.pack(std::string_view("bitrate_switch"));
  pk.pack(false);
  pk.pack(std::string_view("error_state_indicator"));
  pk.pack(false);
  return out;
}

Message decode_datagram(std::span<const uint8_t> datagram) {
  const msgpack::object_handle handle = unpack(datagram);
  const msgpack::object& root = handle.get();
  if (root.type != msgpack::type::MAP) invalid("not a map");

  Message frame;
  std::optional<uint64_t> id, dlc;
  std::optional<std::string_view> data;
  for (const auto& [key, v] : std::span(root.via.map.ptr, root.via.map.size)) {
    if (key.type != msgpack::type::STR) invalid("a key is not a string");
    if (v.type == msgpack::type::ARRAY || v.type == msgpack::type::MAP || v.type == msgpack::type::EXT)
      invalid(std::string("unsupported msgpack type ") + type_name(v.type));
    const std::string_view k(key.via.str.ptr, key.via.str.size);
    if (k == "timestamp") {
      if (v.type == msgpack::type::FLOAT64 || v.type == msgpack::type::FLOAT32) frame.timestamp = v.via.f64;
      else if (v.type == msgpack::type::POSITIVE_INTEGER) frame.timestamp = static_cast<double>(v.via.u64);
      else if (v.type == msgpack::type::NEGATIVE_INTEGER) frame.timestamp = static_cast<double>(v.via.i64);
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
      if (v.type == msgpack::type::STR) frame.channel.assign(v.via.str.ptr, v.via.str.size);
      else if (v.type == msgpack::type::POSITIVE_INTEGER) frame.channel = std::to_string(v.via.u64);
      else if (v.type == msgpack::type::NEGATIVE_INTEGER) frame.channel = std::to_string(v.via.i64);
      else if (v.type != msgpack::type::NIL) invalid("channel is not a string, integer or nil");
    } else if (k == "dlc") {
      dlc = as_uint(v, "dlc");
    } else if (k == "data") {
      if (v.type == msgpack::type::BIN) data = std::string_view(v.via.bin.ptr, v.via.bin.size);
      else if (v.type == msgpack::type::STR) data = std::string_view(v.via.str.ptr, v.via.str.size);
      else invalid("data is not binary");
    } else if (k == "is_fd") {
      if (as_bool(v, "is_fd")) invalid("CAN FD frames are not supported");
    }
    // Other keys (bitrate_switch, error_state_indicator, future additions) carry nothing we keep.
  }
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
