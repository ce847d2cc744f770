#pragma once
// The text protocol of the socketcand daemon, without any socket: cutting the byte stream into
// `< … >` records, decoding `< frame … >` records and building the client's records.
//
// The stream gives no separator guarantee: records may be split across reads or several may come
// in one read, and nothing but blanks is expected between them. Bytes outside records are skipped
// and counted; a record that grows beyond `max_record` bytes without its closing '>' is dropped,
// so a peer that sends garbage can neither grow the buffer without bound nor stop the parse.
#include <cstddef>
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
std::string format_open(std::string_view bus);
inline constexpr std::string_view rawmode_record = "< rawmode >";

// A bus name may go into "< open … >" only if it is a plain interface name (letters, digits, '_',
// '-', '.', at most 64 characters): anything else could inject records into the stream.
bool valid_bus_name(std::string_view bus);

}  // namespace corvel::canio::socketcand
