#pragma once
// The text protocol of the socketcand daemon, without any socket: cutting the byte stream into
// `< … >` records, and building and decoding the records of both sides — the client's `open`,
// `rawmode` and `send`, the daemon's `hi`, `ok`, `frame` and `error`.
//
// The stream gives no separator guarantee: records may be split across reads or several may come
// in one read, and nothing but blanks is expected between them. Bytes outside records are skipped
// and counted; a record that grows beyond `max_record` bytes without its closing '>' is dropped,
// so a peer that sends garbage can neither grow the buffer without bound nor stop the parse.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canio/message.h"

namespace corvel::canio::socketcand {

class RecordParser {
public:
  static constexpr std::size_t max_record = 1024;

  void feed(std::string_view bytes);
  // The next complete record's content between '<' and '>', with the blanks around it removed
  // (e.g. "ok", "frame 123 1700000000.001500 AABB"); nothing until one is complete.
  std::optional<std::string> next_record();
  // Bytes dropped so far as garbage (outside records, or in records that were too long).
  std::size_t discarded() const { return m_discarded; }

private:
  std::string m_buffer;
  std::size_t m_pos = 0;  // start of the unparsed part of m_buffer
  std::size_t m_discarded = 0;
};

// First word of a record ("frame", "ok", "hi", "error", …).
std::string_view record_kind(std::string_view record);

// Decodes "frame <id> <sec>.<usec> <data>" into a received frame on `channel`; nothing when the
// record is not a well-formed frame record. IDs of 8 digits are 29-bit, shorter ones 11-bit. The
// time keeps the daemon's microseconds.
std::optional<Message> parse_frame(std::string_view record, const std::string& channel);

// "< send <ID> <DLC> <b0> … >": ID as 8 hex digits for 29-bit frames, 3 for 11-bit.
std::string format_send(const Message& frame);
// The same record appended to `out` (a burst of records in one buffer).
void append_send(std::string& out, const Message& frame);
std::string format_open(std::string_view bus);
inline constexpr std::string_view rawmode_record = "< rawmode >";

// The daemon's side. "< frame <ID> <sec>.<usec> <DATA> >": ID as 8 hex digits for 29-bit frames, 3
// for 11-bit, the data bytes in upper-case hex without separators; append_frame adds it to `out`
// without allocating once `out` has room.
void append_frame(std::string& out, const Message& frame);
std::string format_frame(const Message& frame);
// "< error <text> >"; '<' and '>' in the text become blanks, so it cannot end the record early.
std::string format_error(std::string_view text);
inline constexpr std::string_view hi_record = "< hi >";
inline constexpr std::string_view ok_record = "< ok >";

// Decodes "send <ID> <DLC> <byte> …" as the daemon receives it: ID of 1 to 8 hex digits, 29-bit
// only when it has 8; DLC 0 to 8; exactly DLC bytes of one or two hex digits each. Nothing when the
// record breaks a rule, and then `why` (when given) names the rule.
std::optional<Message> parse_send(std::string_view record, std::string* why = nullptr);

// "<host>:<port>", "[<IPv6 host>]:<port>", "<host>" or ":<port>"; a part left out keeps its value
// from `defaults`. Nothing when the text is malformed (an empty port, a bad number, a host with a
// blank, '@', '/' or a bracket). Any port 0..65535 passes; callers refuse 0 where it is no use.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
std::optional<HostPort> parse_host_port(std::string_view text, const HostPort& defaults);

// A bus name may go into "< open … >" only if it is a plain interface name (letters, digits, '_',
// '-', '.', at most 64 characters): anything else could inject records into the stream.
bool valid_bus_name(std::string_view bus);

}  // namespace corvel::canio::socketcand
