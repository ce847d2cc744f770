#pragma once
// One accepted socketcand client of the daemon: its socket, its protocol session and what is
// waiting to be written to it. Used only by the daemon's I/O thread.
//
// Writing: replies go out at once, each in a write of its own, so a client that reads one reply per
// read (python-can) never finds two in one read. Frames collect in the output buffer and go out in
// one write per pass of the I/O loop. After the raw-mode "< ok >" frames are held back for a moment
// (hold_frames_until), so they do not arrive in the same read as that reply either. A client that
// does not read loses frames once `max_pending` bytes wait for it, instead of growing the buffer or
// stalling the bus; the losses are counted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "canio/interfaces/fd.h"
#include "canio/message.h"
#include "simd/socketcand_session.h"

namespace corvel::simd {

class ClientConnection {
 public:
  static constexpr std::size_t max_pending = std::size_t{4} << 20;

  enum class ReadResult { DATA, NOTHING, CLOSED };
  enum class FlushResult { DONE, PENDING, FAILED };

  ClientConnection(canio::detail::UniqueFd fd, std::string peer,
                   SocketcandSession::BusFilter served);

  int fd() const { return m_fd.get(); }
  const std::string& peer() const { return m_peer; }
  SocketcandSession& session() { return m_session; }

  // One read into `buffer` (its size is the most read at once); `bytes` is what came.
  ReadResult read(char* buffer, std::size_t size, std::string_view& bytes);

  // Queues a reply and writes it at once unless frames are held back.
  void reply(std::string_view record);
  // Queues a frame record; false (and counted) when too much is waiting already.
  bool queue_frame(const canio::Message& frame);
  // Writes what is waiting (nothing while held back, see below).
  FlushResult flush();
  bool has_pending() const { return m_out_pos < m_out.size(); }

  // Holds back everything queued from now until release_if_due() is called at or after `until`
  // (the daemon's steady seconds).
  void hold(double until) { m_hold_until = until; }
  // The time held output is due; 0 when nothing is held.
  double held_until() const { return m_hold_until; }
  // Ends the hold once `now` has reached its time; true when it did.
  bool release_if_due(double now) {
    if (m_hold_until == 0.0 || now < m_hold_until) return false;
    m_hold_until = 0.0;
    return true;
  }

  uint64_t frames_in = 0;   // frames the client sent
  uint64_t frames_out = 0;  // frames queued for it
  uint64_t dropped = 0;     // frames and replies lost because it did not read
  uint64_t refused = 0;     // requests answered with an error
  bool dropping = false;    // in a run of losses (logged once per run)

 private:
  bool room_for(std::size_t bytes) const { return m_out.size() - m_out_pos + bytes <= max_pending; }

  canio::detail::UniqueFd m_fd;
  const std::string m_peer;
  SocketcandSession m_session;
  std::string m_out;
  std::size_t m_out_pos = 0;  // start of the part of m_out not yet written
  double m_hold_until = 0.0;
};

}  // namespace corvel::simd
