/*
 * Writes each frame as one candump -L text line into space reserved in the file sink. The
 * interface name of the last channel is cached, so it is formatted again only when the channel
 * changes.
 */
#include "canio/trace/candump_writer.h"

#include <cstring>

#include "canio/trace/trace_text.h"

namespace corvel::canio {

using namespace trace_text;

namespace {
constexpr uint32_t can_err_flag = 0x20000000u;
constexpr uint32_t can_err_buserror = 0x00000080u;
}  // namespace

void CandumpWriter::write_locked(const Message& m) {
  char* p = m_file.reserve(96 + max_interface_name);
  *p++ = '(';
  p = m_epoch.put(p, to_micros(m.timestamp));
  p = put_text(p, ") ");
  if (m_interface_length == 0 || m.channel != m_channel) {
    m_channel = m.channel;
    m_interface_length = static_cast<std::size_t>(put_interface_name(m_interface, m.channel) - m_interface);
  }
  std::memcpy(p, m_interface, m_interface_length);
  p += m_interface_length;
  *p++ = ' ';
  uint8_t dlc = frame_dlc(m);
  if (m.is_error_frame) {
    // Keeps the low 29 identifier bits and adds the error and bus-error flags, so identifier 0x123
    // becomes 0x200001A3.
    p = put_hex(p, can_err_flag | can_err_buserror | (m.arbitration_id & 0x1FFFFFFFu), 8);
  } else if (m.is_extended_id) {
    p = put_hex(p, frame_id(m), 8);
  } else {
    p = put_hex(p, frame_id(m), 3);
  }
  *p++ = '#';
  if (m.is_remote_frame && !m.is_error_frame) {
    *p++ = 'R';
    // A remote frame with DLC 0 is written as a bare "#R".
    if (dlc) *p++ = static_cast<char>('0' + dlc);
  } else {
    for (uint8_t i = 0; i < dlc; ++i) p = put_byte(p, m.data[i]);
  }
  p = put_text(p, m.is_rx ? " R\n" : " T\n");
  m_file.commit(p);
}

}  // namespace corvel::canio
