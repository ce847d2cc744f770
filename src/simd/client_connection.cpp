/*
 * Implements a client's socket I/O. Reads and writes are non-blocking, and queued output lives in
 * m_out from position m_out_pos, bounded by max_pending. reply() and queue_frame() add to that
 * queue, and flush() writes as much as the socket takes and says whether anything is left. While a
 * hold is set, flush() writes nothing and only reports.
 */
#include "simd/client_connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "canio/interfaces/socketcand_protocol.h"

namespace corvel::simd {

ClientConnection::ClientConnection(canio::detail::UniqueFd fd, std::string peer,
                                   SocketcandSession::BusFilter served)
    : m_fd(std::move(fd)), m_peer(std::move(peer)), m_session(std::move(served)) {}

ClientConnection::ReadResult ClientConnection::read(char* buffer, std::size_t size,
                                                    std::string_view& bytes) {
  for (;;) {
    const ssize_t n = ::recv(m_fd.get(), buffer, size, 0);
    if (n > 0) {
      bytes = std::string_view(buffer, static_cast<std::size_t>(n));
      return ReadResult::DATA;
    }
    if (n == 0) return ReadResult::CLOSED;
    if (errno == EINTR) continue;
    // EAGAIN means nothing has arrived yet; any other error is treated like the peer closing.
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::NOTHING : ReadResult::CLOSED;
  }
}

void ClientConnection::reply(std::string_view record) {
  if (!room_for(record.size())) {
    ++dropped;
    return;
  }
  // Whatever waits before the reply goes first, then the reply in a write of its own.
  if (m_hold_until == 0.0 && flush() == FlushResult::DONE) {
    m_out.assign(record);
    m_out_pos = 0;
    flush();
    return;
  }
  m_out.append(record);
}

bool ClientConnection::queue_frame(const canio::Message& frame) {
  // A frame record is at most 45 bytes.
  if (!room_for(48)) {
    ++dropped;
    return false;
  }
  canio::socketcand::append_frame(m_out, frame);
  ++frames_out;
  return true;
}

// Reports PENDING rather than writing while held, so callers see queued output without it leaving
// before the hold ends.
ClientConnection::FlushResult ClientConnection::flush() {
  if (m_hold_until != 0.0) return has_pending() ? FlushResult::PENDING : FlushResult::DONE;
  while (m_out_pos < m_out.size()) {
    const ssize_t n = ::send(m_fd.get(), m_out.data() + m_out_pos, m_out.size() - m_out_pos,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      m_out_pos += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return FlushResult::FAILED;
  }
  if (m_out_pos == m_out.size()) {
    m_out.clear();
    m_out_pos = 0;
    return FlushResult::DONE;
  }
  // Example: with 100 of 150 bytes written, 100 > 75, so the written prefix is cut away. With 50
  // of 150 written, the prefix stays until more goes out.
  if (m_out_pos > m_out.size() / 2) {  // keep the buffer from creeping
    m_out.erase(0, m_out_pos);
    m_out_pos = 0;
  }
  return FlushResult::PENDING;
}

}  // namespace corvel::simd
