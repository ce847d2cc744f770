#include "canio/trace/blf_writer.h"

#include <cstring>

#include "canio/trace/errors.h"
#include "canio/trace/little_endian.h"
#include "canio/trace/trace_clock.h"
#include "canio/trace/trace_text.h"

namespace corvel::canio {

namespace {

constexpr uint32_t type_can_message = 1;
constexpr uint32_t type_can_error_ext = 73;
constexpr uint32_t time_in_nanoseconds = 2;
constexpr std::size_t object_header_size = 32;
constexpr std::size_t can_message_size = object_header_size + 16;
constexpr std::size_t can_error_ext_size = object_header_size + 32;
constexpr std::size_t max_object_size = can_error_ext_size;

using little_endian::put16;
using little_endian::put32;
using little_endian::put64;

// SYSTEMTIME: year, month, day of week, day, hour, minute, second, milliseconds.
void put_systemtime(uint8_t* p, int64_t micros) {
  trace_clock::LocalTime t = trace_clock::local_time(micros);
  const int fields[] = {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second,
                        t.millisecond};
  for (int field : fields) {
    put16(p, static_cast<uint16_t>(field));
    p += 2;
  }
}

// "LOBJ", header size, header version, object size, object type.
void put_object_base(uint8_t* p, uint16_t header_size, uint32_t object_size, uint32_t type) {
  std::memcpy(p, "LOBJ", 4);
  put16(p + 4, header_size);
  put16(p + 6, 1);
  put32(p + 8, object_size);
  put32(p + 12, type);
}

// The fixed first 24 bytes of every CAN_MESSAGE object: base header, time flags, client index and
// object version; the timestamp and the body follow.
struct CanMessageHead {
  uint8_t bytes[24] = {};
  CanMessageHead() {
    put_object_base(bytes, object_header_size, can_message_size, type_can_message);
    put32(bytes + 16, time_in_nanoseconds);
  }
};
const CanMessageHead can_message_head;

}  // namespace

BlfWriter::BlfWriter(const std::string& path)
    : TraceWriter(path), m_file(path), m_opened_micros(trace_clock::now_micros()) {}

BlfWriter::~BlfWriter() { stop_quietly(); }

void BlfWriter::start(int64_t start_micros) {
  m_start_micros = trace_clock::truncate_to_millis(start_micros);
  m_last_micros = start_micros;
  m_file.append(std::span<const uint8_t>(header()));
  m_file.flush();
  m_started = true;
  m_containers = std::make_unique<BlfContainerWriter>(m_file, container_payload + max_object_size, header_size);
  m_raw = m_containers->take_buffer();
}

// The header with this writer's totals; the file and uncompressed sizes are the container
// writer's to fill in.
BlfContainerWriter::Header BlfWriter::header() const {
  BlfContainerWriter::Header h{};
  std::memcpy(h.data(), "LOGG", 4);
  put32(&h[4], header_size);
  h[8] = 0;                       // application id: other
  h[9] = 1, h[10] = 0, h[11] = 0; // application version
  h[12] = 2, h[13] = 6, h[14] = 8, h[15] = 1;  // binlog version
  put64(&h[16], header_size);
  put64(&h[24], header_size);
  put32(&h[32], m_objects);
  put32(&h[36], 0);
  put_systemtime(&h[40], m_start_micros);
  put_systemtime(&h[56], m_last_micros);
  return h;
}

void BlfWriter::write_locked(const Message& m) {
  int64_t micros = trace_text::to_micros(m.timestamp);
  if (!m_started) start(micros);
  if (micros > m_last_micros) m_last_micros = micros;
  // Frames older than the start (out of order) are kept at the start rather than wrapping round.
  uint64_t nanos = micros > m_start_micros ? static_cast<uint64_t>(micros - m_start_micros) * 1000 : 0;

  uint8_t* p = m_raw.bytes.get() + m_raw.used;
  if (m_channel_number == 0 || m.channel != m_channel) [[unlikely]] {  // a bus's frames all carry one channel
    m_channel = m.channel;
    m_channel_number = static_cast<uint16_t>(trace_text::bus_index(m.channel) + 1);
  }
  uint32_t id = trace_text::frame_id(m) | (m.is_extended_id ? 0x80000000u : 0u);
  uint8_t dlc = trace_text::frame_dlc(m);
  uint8_t* body = p + object_header_size;
  std::size_t size = can_message_size;
  if (!m.is_error_frame) [[likely]] {
    // The data field as one little-endian word: the frame's bytes, zero beyond the DLC and for a
    // remote frame.
    static_assert(Message::max_data == sizeof(uint64_t));
    uint64_t data;
    std::memcpy(&data, m.data.data(), sizeof data);
    if (dlc < 8) data &= (uint64_t{1} << (8 * dlc)) - 1;
    if (m.is_remote_frame) data = 0;
    std::memcpy(p, can_message_head.bytes, sizeof can_message_head.bytes);
    put64(p + 24, nanos);
    put16(body, m_channel_number);
    body[2] = static_cast<uint8_t>((m.is_rx ? 0 : 0x01) | (m.is_remote_frame ? 0x80 : 0));
    body[3] = dlc;
    put32(body + 4, id);
    put64(body + 8, data);
  } else {
    size = can_error_ext_size;
    std::memset(p, 0, size);
    put_object_base(p, object_header_size, static_cast<uint32_t>(size), type_can_error_ext);
    put32(p + 16, time_in_nanoseconds);
    put64(p + 24, nanos);
    put16(body, m_channel_number);
    body[10] = dlc;
    put32(body + 16, id);
    std::memcpy(body + 24, m.data.data(), dlc);
  }
  m_raw.used += size;
  ++m_objects;
  if (m_raw.used >= container_payload) emit_container(container_payload, false);
}

void BlfWriter::emit_container(std::size_t n, bool with_header) {
  BlfContainerWriter::Buffer next = m_containers->take_buffer();
  next.used = m_raw.used - n;
  if (next.used) std::memcpy(next.bytes.get(), m_raw.bytes.get() + n, next.used);
  m_raw.used = n;
  m_containers->submit(std::move(m_raw), with_header ? std::optional(header()) : std::nullopt);
  m_raw = std::move(next);
}

// A sync promises the disk: the receive path waits here, once per second of frame time, for the
// compressing thread to catch up (a few containers at most).
void BlfWriter::sync_locked() {
  emit_container(m_raw.used, true);
  m_containers->drain();
}

void BlfWriter::stop_locked() {
  if (!m_started) start(m_opened_micros);
  try {
    m_containers->submit(std::move(m_raw), header());
    m_containers->drain();
  } catch (...) {
    m_containers.reset();
    try {
      m_file.close();
    } catch (...) {
    }
    throw;
  }
  m_containers.reset();
  m_file.close();
}

}  // namespace corvel::canio
