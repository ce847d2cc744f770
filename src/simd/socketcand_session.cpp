/*
 * Carries out SocketcandSession. feed passes the bytes to the RecordParser and hands each complete
 * record to handle, which appends replies and frames to the caller's Events. The session keeps
 * three things: the parser, the mode and the opened bus name. The mode moves from NO_BUS to BCM on
 * the first successful open, then switches between BCM and RAW, and no path leads back to NO_BUS.
 * Every error reply goes through refuse, so Events::refused counts them.
 */
#include "simd/socketcand_session.h"

#include <utility>

namespace corvel::simd {

namespace socketcand = canio::socketcand;

namespace {

// Client words quoted in replies and logs: printable ASCII only, cut short.
std::string quoted(std::string_view word) {
  // Example: a 30-character word becomes its first 24 characters plus "...". Bytes below 0x20 or
  // at 0x7F and above become '?'.
  constexpr std::size_t limit = 24;
  std::string out = "'";
  for (std::size_t i = 0; i < word.size() && i < limit; ++i)
    out.push_back(word[i] >= 0x20 && word[i] < 0x7F ? word[i] : '?');
  if (word.size() > limit) out.append("...");
  out.push_back('\'');
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words after the record's first one, blanks around them removed.
std::string_view arguments(std::string_view record) {
  std::size_t i = 0;
  while (i < record.size() && !is_blank(record[i])) ++i;
  while (i < record.size() && is_blank(record[i])) ++i;
  return record.substr(i);
}

}  // namespace

void SocketcandSession::Events::clear() {
  replies.clear();
  frames.clear();
  opened = false;
  raw_started = false;
  refused = 0;
}

SocketcandSession::SocketcandSession(BusFilter served) : m_served(std::move(served)) {}

void SocketcandSession::feed(std::string_view bytes, Events& events) {
  // discarded() counts over the whole session. The difference before and after gives the bytes
  // skipped in this feed, which are reported with one reply placed after the replies to this
  // feed's records.
  const std::size_t skipped_before = m_parser.discarded();
  m_parser.feed(bytes);
  while (auto record = m_parser.next_record()) handle(*record, events);
  if (const std::size_t skipped = m_parser.discarded() - skipped_before; skipped > 0)
    refuse("skipped " + std::to_string(skipped) + " bytes outside records", events);
}

void SocketcandSession::refuse(const std::string& why, Events& events) {
  events.replies.push_back(socketcand::format_error(why));
  ++events.refused;
}

void SocketcandSession::handle(std::string_view record, Events& events) {
  const std::string_view kind = socketcand::record_kind(record);
  if (kind == "send") {
    // Once a bus is open, frames are accepted in both BCM and RAW mode.
    if (m_mode == Mode::NO_BUS) return refuse("open a bus first", events);
    std::string why;
    if (auto frame = socketcand::parse_send(record, &why))
      events.frames.push_back(std::move(*frame));
    else
      refuse(why, events);
    return;
  }
  if (kind == "open") return open(arguments(record), events);
  if (kind == "rawmode" || kind == "bcmmode") {
    // Arguments are checked before the open bus, so "rawmode x" on a fresh session reports the
    // arguments.
    if (!arguments(record).empty())
      return refuse(std::string(kind) + " takes no arguments", events);
    if (m_mode == Mode::NO_BUS) return refuse("open a bus first", events);
    const Mode next = kind == "rawmode" ? Mode::RAW : Mode::BCM;
    // Set only on the change into RAW. A second rawmode is answered "ok" again but does not set
    // the flag.
    if (next == Mode::RAW && m_mode != Mode::RAW) events.raw_started = true;
    m_mode = next;
    events.replies.emplace_back(socketcand::ok_record);
    return;
  }
  if (kind == "echo") {
    events.replies.emplace_back("< echo >");
    return;
  }
  // Checked after every known kind, so it only catches records with no first word.
  if (kind.empty()) return refuse("empty record", events);
  refuse("unknown command " + quoted(kind), events);
}

void SocketcandSession::open(std::string_view args, Events& events) {
  // A second open is refused even for the same bus, and the reply names the bus already open.
  if (m_mode != Mode::NO_BUS) return refuse("bus " + m_bus + " is open already", events);
  if (args.empty()) return refuse("open needs a bus name", events);
  // The name is checked before the filter, so m_served only ever sees valid names. That is also
  // why the "no bus" reply can show the name unquoted.
  if (!socketcand::valid_bus_name(args)) return refuse("invalid bus name " + quoted(args), events);
  if (!m_served(args)) return refuse("no bus " + std::string(args) + " here", events);
  m_bus = std::string(args);
  m_mode = Mode::BCM;
  events.opened = true;
  events.replies.emplace_back(socketcand::ok_record);
}

}  // namespace corvel::simd
