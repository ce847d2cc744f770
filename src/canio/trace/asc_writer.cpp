/*
 * Formats each frame as one Vector ASCII line directly into space reserved in the file sink. The
 * header is held back until the first frame so that its date comes from that frame, or until stop
 * for a file that never got one.
 */
#include "canio/trace/asc_writer.h"

#include "canio/trace/trace_clock.h"
#include "canio/trace/trace_text.h"

namespace corvel::canio {

using namespace trace_text;

AscWriter::AscWriter(const std::string& path)
    : TraceWriter(path), m_file(path), m_opened_micros(trace_clock::now_micros()) {}

void AscWriter::write_header(int64_t start_micros) {
  m_start_micros = trace_clock::truncate_to_millis(start_micros);
  std::string date = trace_clock::vector_date(trace_clock::local_time(m_start_micros));
  m_file.append("date " + date + "\n");
  m_file.append("base hex  timestamps absolute\n");
  m_file.append("internal events logged\n");
  m_file.append("Begin Triggerblock " + date + "\n");
  m_file.append(" 0.000000 Start of measurement\n");
  m_file.flush();
  m_started = true;
}

void AscWriter::write_locked(const Message& m) {
  int64_t micros = to_micros(m.timestamp);
  if (!m_started) write_header(micros);
  // Room for one line, of which the eight data bytes take 24 characters.
  char* p = m_file.reserve(128);
  p = put_fixed(p, micros - m_start_micros, 6, 9);
  *p++ = ' ';
  p = put_uint(p, bus_index(m.channel) + 1);
  p = put_text(p, "  ");
  if (m.is_error_frame) {
    p = put_text(p, "ErrorFrame\n");
    m_file.commit(p);
    return;
  }
  char* id_start = p;
  p = put_hex_min(p, frame_id(m));
  if (m.is_extended_id) *p++ = 'x';
  while (p - id_start < 15) *p++ = ' ';
  p = put_text(p, m.is_rx ? " Rx   " : " Tx   ");
  uint8_t dlc = frame_dlc(m);
  *p++ = m.is_remote_frame ? 'r' : 'd';
  *p++ = ' ';
  *p++ = hex_upper[dlc];
  if (!m.is_remote_frame) {
    for (uint8_t i = 0; i < dlc; ++i) {
      *p++ = ' ';
      p = put_byte(p, m.data[i]);
    }
  }
  *p++ = '\n';
  m_file.commit(p);
}

void AscWriter::stop_locked() {
  // A file that saw no frame still gets a header, dated when the file was opened, before the end
  // marker.
  if (!m_started) write_header(m_opened_micros);
  m_file.append("End TriggerBlock\n");
  m_file.close();
}

}  // namespace corvel::canio
