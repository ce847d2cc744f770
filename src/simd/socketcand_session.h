#pragma once
// The daemon's view of one socketcand client, without the socket: bytes in, decoded requests and
// replies out. A client greeted with "< hi >" opens one bus (`< open <bus> >`, refused unless the
// daemon serves that bus), may send frames from then on (`< send … >`) and receives the bus's
// frames once it asked for raw mode (`< rawmode >`; `< bcmmode >` stops them again). `< echo >` is
// answered in kind.
//
// Everything else is refused with an "< error … >" reply that names the problem, and the session
// goes on: unknown commands, malformed send records, a second open, bytes outside records (one
// reply per feed that skipped any), records too long to be real (the stream parser drops them).
// Nothing a client sends can grow the session's memory beyond one record's bound.
//
//   SocketcandSession session([](std::string_view bus) { return bus == "vcan0"; });
//   SocketcandSession::Events events;
//   session.feed("< open vcan0 >< rawmode >< send 123 1 AA >", events);
//   // events.replies: "< ok >", "< ok >"; events.frames: 0x123 [AA]; events.opened, raw_started
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "canio/interfaces/socketcand_protocol.h"
#include "canio/message.h"

namespace corvel::simd {

class SocketcandSession {
 public:
  enum class Mode { NO_BUS, BCM, RAW };
  using BusFilter = std::function<bool(std::string_view bus)>;

  // What one feed produced. Reused by the caller across feeds (clear() keeps the capacity).
  struct Events {
    std::vector<std::string> replies;    // whole records for the client, in order
    std::vector<canio::Message> frames;  // frames the client sent, in order (is_rx set)
    bool opened = false;                 // the client opened bus() in this feed
    bool raw_started = false;            // the client switched to raw mode in this feed
    std::size_t refused = 0;             // error replies among `replies`

    void clear();
  };

  explicit SocketcandSession(BusFilter served);

  void feed(std::string_view bytes, Events& events);

  Mode mode() const { return m_mode; }
  // The bus the client opened; empty before.
  const std::string& bus() const { return m_bus; }

 private:
  void handle(std::string_view record, Events& events);
  void refuse(const std::string& why, Events& events);
  void open(std::string_view args, Events& events);

  BusFilter m_served;
  canio::socketcand::RecordParser m_parser;
  Mode m_mode = Mode::NO_BUS;
  std::string m_bus;
};

}  // namespace corvel::simd
