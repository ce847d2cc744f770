/*
 * Formats each frame as one fixed-column text line straight into a reserved block of the file
 * buffer, then commits everything up to the end pointer.
 */
#include "canio/trace/txt_writer.h"

#include "canio/trace/trace_text.h"

namespace corvel::canio {

using namespace trace_text;

void TxtWriter::write_locked(const Message& m) {
  // Channel names are short; a pathological one is cut so a line always fits one reservation.
  std::string_view channel = std::string_view(m.channel).substr(0, 64);
  char* p = m_file.reserve(160 + channel.size());
  p = put_text(p, "Timestamp: ");
  p = m_epoch.put(p, to_micros(m.timestamp), 17);
  p = put_text(p, "    ID: ");
  if (m.is_extended_id) {
    p = put_hex(p, frame_id(m), 8, hex_lower);
  } else {
    p = put_text(p, "    ");
    p = put_hex(p, frame_id(m), 4, hex_lower);
  }
  p = put_text(p, m.is_extended_id ? "    X " : "    S ");
  p = put_text(p, m.is_rx ? "Rx " : "Tx ");
  *p++ = m.is_remote_frame ? 'R' : ' ';
  *p++ = ' ';
  *p++ = m.is_error_frame ? 'E' : ' ';
  uint8_t dlc = frame_dlc(m);
  p = put_text(p, "    DL: ");
  p = put_uint_padded(p, dlc, 2);
  p = put_text(p, "   ");
  int columns = 0;
  if (!m.is_remote_frame) {
    for (uint8_t i = 0; i < dlc; ++i, ++columns) {
      *p++ = ' ';
      p = put_byte(p, m.data[i], hex_lower);
    }
  }
  // Pads to eight byte columns of three characters so that "Channel:" lines up for frames with up
  // to eight data bytes; remote frames get only padding.
  for (; columns < 8; ++columns) p = put_text(p, "   ");
  p = put_text(p, "    Channel: ");
  if (channel.empty()) {
    p = put_text(p, "-");
  } else {
    // Control characters become spaces so that a channel name can never break the
    // one-line-per-frame layout.
    for (char c : channel) *p++ = (static_cast<unsigned char>(c) < ' ') ? ' ' : c;
  }
  *p++ = '\n';
  m_file.commit(p);
}

}  // namespace corvel::canio
