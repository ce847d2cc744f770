#include "canio/trace/blf_writer.h"

#include <cstring>

#include "canio/trace/errors.h"
#include "canio/trace/record_deflate.h"
#include "canio/trace/trace_clock.h"
#include "canio/trace/trace_text.h"

namespace corvel::canio {

namespace {

constexpr uint32_t type_can_message = 1;
constexpr uint32_t type_log_container = 10;
constexpr uint32_t type_can_error_ext = 73;
constexpr uint32_t time_in_nanoseconds = 2;
constexpr uint16_t zlib_compression = 2;
constexpr std::size_t object_header_size = 32;
constexpr std::size_t can_message_size = object_header_size + 16;
constexpr std::size_t can_error_ext_size = object_header_size + 32;
constexpr std::size_t max_object_size = can_error_ext_size;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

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

}  // namespace

BlfWriter::BlfWriter(const std::string& path)
    : TraceWriter(path),
      m_file(path),
      m_raw(std::make_unique<uint8_t[]>(container_payload + max_object_size)),
      m_compressed(std::make_unique<uint8_t[]>(max_deflated_size(container_payload))),
      m_opened_micros(trace_clock::now_micros()) {}

BlfWriter::~BlfWriter() { stop_quietly(); }

void BlfWriter::start(int64_t start_micros) {
  m_start_micros = trace_clock::truncate_to_millis(start_micros);
  m_last_micros = start_micros;
  write_header();
  m_file.flush();
  m_started = true;
}

void BlfWriter::write_header() {
  std::array<uint8_t, header_size> h{};
  std::memcpy(h.data(), "LOGG", 4);
  put32(&h[4], header_size);
  h[8] = 0;                       // application id: other
  h[9] = 1, h[10] = 0, h[11] = 0; // application version
  h[12] = 2, h[13] = 6, h[14] = 8, h[15] = 1;  // binlog version
  put64(&h[16], m_file.size() > header_size ? m_file.size() : header_size);
  put64(&h[24], m_uncompressed);
  put32(&h[32], m_objects);
  put32(&h[36], 0);
  put_systemtime(&h[40], m_start_micros);
  put_systemtime(&h[56], m_last_micros);
  if (!m_started) {
    m_file.append(std::span<const uint8_t>(h));
  } else {
    m_file.flush();
    m_file.write_at(0, h);
  }
}

void BlfWriter::write_locked(const Message& m) {
  int64_t micros = trace_text::to_micros(m.timestamp);
  if (!m_started) start(micros);
  if (micros > m_last_micros) m_last_micros = micros;
  // Frames older than the start (out of order) are kept at the start rather than wrapping round.
  uint64_t nanos = micros > m_start_micros ? static_cast<uint64_t>(micros - m_start_micros) * 1000 : 0;

  uint8_t* p = m_raw.get() + m_raw_used;
  std::size_t size = m.is_error_frame ? can_error_ext_size : can_message_size;
  std::memset(p, 0, size);
  put_object_base(p, object_header_size, static_cast<uint32_t>(size),
                  m.is_error_frame ? type_can_error_ext : type_can_message);
  put32(p + 16, time_in_nanoseconds);
  put64(p + 24, nanos);
  uint16_t channel = static_cast<uint16_t>(trace_text::bus_index(m.channel) + 1);
  uint32_t id = trace_text::frame_id(m) | (m.is_extended_id ? 0x80000000u : 0u);
  uint8_t dlc = trace_text::frame_dlc(m);
  uint8_t* body = p + object_header_size;
  if (m.is_error_frame) {
    put16(body, channel);
    body[10] = dlc;
    put32(body + 16, id);
    std::memcpy(body + 24, m.data.data(), dlc);
  } else {
    put16(body, channel);
    body[2] = static_cast<uint8_t>((m.is_rx ? 0 : 0x01) | (m.is_remote_frame ? 0x80 : 0));
    body[3] = dlc;
    put32(body + 4, id);
    if (!m.is_remote_frame) std::memcpy(body + 8, m.data.data(), dlc);
  }
  m_raw_used += size;
  ++m_objects;
  if (m_raw_used >= container_payload) emit_container(container_payload);
}

void BlfWriter::emit_container(std::size_t n) {
  // Data and remote frames, nearly all of a trace, are 48-byte objects: match against the one before.
  std::size_t compressed =
      deflate_records(std::span<const uint8_t>(m_raw.get(), n), m_compressed.get(), can_message_size);

  uint8_t head[32] = {};
  uint32_t object_size = static_cast<uint32_t>(32 + compressed);
  put_object_base(head, 16, object_size, type_log_container);
  put16(head + 16, zlib_compression);
  put32(head + 24, static_cast<uint32_t>(n));
  m_file.append(std::span<const uint8_t>(head));
  m_file.append(std::span<const uint8_t>(m_compressed.get(), compressed));
  static constexpr uint8_t zeros[4] = {};
  m_file.append(std::span<const uint8_t>(zeros, object_size % 4));

  m_uncompressed += 32 + n;
  m_raw_used -= n;
  if (m_raw_used) std::memmove(m_raw.get(), m_raw.get() + n, m_raw_used);
}

void BlfWriter::sync_locked() {
  if (m_raw_used) emit_container(m_raw_used);
  write_header();
}

void BlfWriter::stop_locked() {
  if (!m_started) start(m_opened_micros);
  sync_locked();
  m_file.close();
}

}  // namespace corvel::canio
