// Fuzzes corvel-sim's per-client command parser with arbitrary bytes cut into arbitrary reads:
// nothing may crash, hang or grow without bound; every reply must be one well-formed record; every
// frame the client "sent" must be valid and survive the trip to the other clients unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "canio/bus.h"
#include "canio/interfaces/socketcand_protocol.h"
#include "simd/socketcand_session.h"

using namespace corvel;

namespace {

void check_reply(std::string_view reply) {
  if (reply.size() < 4 || reply.substr(0, 2) != "< " || reply.substr(reply.size() - 2) != " >")
    std::abort();
  // Inside, no '<' or '>' that a client would take for a record boundary.
  if (reply.substr(1, reply.size() - 2).find_first_of("<>") != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;  // the first byte picks the read size
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  simd::SocketcandSession session([](std::string_view bus) { return bus == "vcan0"; });
  simd::SocketcandSession::Events events;
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    events.clear();
    const std::string_view piece = stream.substr(pos, chunk);
    session.feed(piece, events);
    // At most one reply per record ('<') and one garbage notice per read.
    std::size_t opens = 0;
    for (char c : piece) opens += c == '<';
    if (events.replies.size() > opens + 2) std::abort();
    for (const auto& reply : events.replies) check_reply(reply);
    if (!events.frames.empty() && session.mode() == simd::SocketcandSession::Mode::NO_BUS)
      std::abort();
    if (events.opened && session.bus() != "vcan0") std::abort();
    for (const auto& frame : events.frames) {
      canio::validate_frame(frame);  // throws (and so fails the run) for an invalid frame
      canio::socketcand::RecordParser parser;
      parser.feed(canio::socketcand::format_frame(frame));
      const auto record = parser.next_record();
      const auto back = record ? canio::socketcand::parse_frame(*record, "vcan0") : std::nullopt;
      if (!back || !back->same_frame(frame)) std::abort();
    }
  }
  return 0;
}
