/*
 * Implements the socketcand text protocol on strings alone. RecordParser keeps a buffer and a read
 * position: feed appends bytes, and next_record cuts out '<' … '>' records and counts the bytes it
 * skips. The parse functions take a record's content word by word with next_word, which trims and
 * consumes the view it is given. The format and append functions write the records of both sides
 * in upper-case hex, and parse_host_port and valid_bus_name check channel text before it can reach
 * the stream.
 */
#include "canio/interfaces/socketcand_protocol.h"

#include <charconv>
#include <cstdio>

namespace corvel::canio::socketcand {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the next blank-separated word of `s`.
std::string_view next_word(std::string_view& s) {
  // Leading blanks are removed first, so repeated blanks between words yield no empty words; an
  // empty result means the view is used up.
  s = trim(s);
  std::size_t end = 0;
  while (end < s.size() && !is_blank(s[end])) ++end;
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts only digits of the given base, so signs, blanks and "0x" prefixes are refused. A value
// too large for T fails through from_chars.
template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  for (char c : text)
    if ((base == 10 && (c < '0' || c > '9')) || (base == 16 && hex_value(c) < 0)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Erases the consumed part only when it is at least half the buffer. With m_pos at 600 of 1000
// bytes, the 600 bytes are erased before appending.
void RecordParser::feed(std::string_view bytes) {
  if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
    m_buffer.erase(0, m_pos);
    m_pos = 0;
  }
  m_buffer.append(bytes);
}

// Each pass skips to the next '<' and counts the non-blank bytes before it as discarded. m_pos
// then rests on that '<', so a partial record is rescanned on the next call without counting
// anything twice; for "x <ok>", 'x' counts 1 and "ok" is returned.
std::optional<std::string> RecordParser::next_record() {
  for (;;) {
    const std::size_t open = m_buffer.find('<', m_pos);
    const std::size_t scan_end = open == std::string::npos ? m_buffer.size() : open;
    for (std::size_t i = m_pos; i < scan_end; ++i)
      if (!is_blank(m_buffer[i])) ++m_discarded;
    if (open == std::string::npos) {
      m_buffer.clear();
      m_pos = 0;
      return std::nullopt;
    }
    m_pos = open;
    // The record ends at the first '>'; a '<' before it means the earlier start was garbage.
    std::size_t i = open + 1;
    for (; i < m_buffer.size() && m_buffer[i] != '>' && m_buffer[i] != '<'; ++i) {
    }
    // An incomplete record is kept for the next feed unless it already exceeds max_record; then it
    // is dropped whole, so an unterminated record cannot grow the buffer.
    if (i == m_buffer.size()) {
      if (m_buffer.size() - open > max_record) {
        m_discarded += m_buffer.size() - open;
        m_buffer.clear();
        m_pos = 0;
      }
      return std::nullopt;
    }
    // A second '<' before any '>' restarts the record there, and the bytes from the first '<' up
    // to it are discarded: "<ab<ok>" yields "ok" with 3 discarded.
    if (m_buffer[i] == '<') {
      m_discarded += i - open;
      m_pos = i;
      continue;
    }
    std::string_view content(m_buffer.data() + open + 1, i - open - 1);
    m_pos = i + 1;
    // A closed record longer than max_record is dropped, with its two brackets counted.
    if (content.size() > max_record) {
      m_discarded += content.size() + 2;
      continue;
    }
    return std::string(trim(content));
  }
}

std::string_view record_kind(std::string_view record) { return next_word(record); }

std::optional<Message> parse_frame(std::string_view record, const std::string& channel) {
  if (next_word(record) != "frame") return std::nullopt;
  Message frame;
  const std::string_view id = next_word(record);
  if (id.empty() || id.size() > 8 || !parse_number(id, frame.arbitration_id, 16)) return std::nullopt;
  // Here an ID of 4 to 8 digits is 29-bit and one of 1 to 3 digits is 11-bit; the range check
  // below then refuses 11-bit IDs above 7FF.
  frame.is_extended_id = id.size() > 3;
  if (frame.arbitration_id > (frame.is_extended_id ? 0x1FFFFFFFu : 0x7FFu)) return std::nullopt;

  const std::string_view time = next_word(record);
  const std::size_t dot = time.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view sec_text = time.substr(0, dot), frac_text = time.substr(dot + 1);
  uint64_t sec = 0, frac = 0;
  // The digit limits keep sec and frac within uint64_t. Both parts must be present, so "5." and
  // ".5" fail.
  if (sec_text.size() > 12 || frac_text.size() > 9 || !parse_number(sec_text, sec) ||
      !parse_number(frac_text, frac))
    return std::nullopt;
  // The divisor is 10 to the power of the number of fraction digits, so "1700000000.001500" gives
  // 1500 / 1e6 = 0.0015 s.
  double scale = 1.0;
  for (std::size_t i = 0; i < frac_text.size(); ++i) scale *= 10.0;
  frame.timestamp = static_cast<double>(sec) + static_cast<double>(frac) / scale;

  // The data normally comes as one word; tolerate daemons that separate the bytes.
  std::string hex;
  for (std::string_view word = next_word(record); !word.empty(); word = next_word(record))
    hex.append(word);
  // Needs an even count of hex digits and at most Message::max_data bytes. The DLC is the byte
  // count, so "AA BB" becomes "AABB" with dlc 2.
  if (hex.size() % 2 != 0 || hex.size() > 2 * Message::max_data) return std::nullopt;
  frame.dlc = static_cast<uint8_t>(hex.size() / 2);
  for (std::size_t i = 0; i < frame.dlc; ++i) {
    const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    frame.data[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  frame.is_rx = true;
  frame.channel = channel;
  return frame;
}

// Writes the ID padded to 8 or 3 upper-case hex digits, the DLC in decimal, and each payload byte
// as a blank plus two hex digits. ID 0x123 with bytes 11 22 gives "< send 123 2 11 22 >".
void append_send(std::string& out, const Message& frame) {
  static constexpr char hex[] = "0123456789ABCDEF";
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, frame.is_extended_id ? "< send %08X %u" : "< send %03X %u",
                              static_cast<unsigned>(frame.arbitration_id), static_cast<unsigned>(frame.dlc));
  out.append(buffer, static_cast<std::size_t>(n));
  for (uint8_t byte : frame.payload()) {
    const char text[3] = {' ', hex[byte >> 4], hex[byte & 0xF]};
    out.append(text, 3);
  }
  out.append(" >");
}

std::string format_send(const Message& frame) {
  std::string out;
  append_send(out, frame);
  return out;
}

std::string format_open(std::string_view bus) { return "< open " + std::string(bus) + " >"; }

namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

// Emits exactly `digits` nibbles, most significant first, so bits above them are left out.
void append_hex(std::string& out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(upper_hex[(value >> shift) & 0xF]);
}

// Collects digits least significant first, then writes them reversed. min_digits pads with leading
// zeros (1500 with 6 gives "001500"), and the do-while writes "0" for zero.
void append_decimal(std::string& out, uint64_t value, int min_digits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < min_digits);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

void append_frame(std::string& out, const Message& frame) {
  out.append("< frame ");
  append_hex(out, frame.arbitration_id, frame.is_extended_id ? 8 : 3);
  out.push_back(' ');
  // Whole microseconds, so the seconds part carries when the fraction rounds up to a second.
  const double micros = frame.timestamp > 0 ? frame.timestamp * 1e6 + 0.5 : 0.0;
  const auto total = static_cast<uint64_t>(micros);
  append_decimal(out, total / 1000000, 1);
  out.push_back('.');
  append_decimal(out, total % 1000000, 6);
  out.push_back(' ');
  for (uint8_t byte : frame.payload()) {
    out.push_back(upper_hex[byte >> 4]);
    out.push_back(upper_hex[byte & 0xF]);
  }
  // A blank already precedes the data, so a frame without bytes ends as "0.000000 >".
  out.append(frame.dlc > 0 ? " >" : ">");
}

std::string format_frame(const Message& frame) {
  std::string out;
  append_frame(out, frame);
  return out;
}

std::string format_error(std::string_view text) {
  std::string out = "< error ";
  for (char c : text) out.push_back(c == '<' || c == '>' ? ' ' : c);
  out.append(" >");
  return out;
}

// Every broken rule returns through refuse, which names the rule in why when given. Unlike
// parse_frame, only an 8-digit ID is 29-bit, so "1FF" and "00000123" differ. The data must be
// exactly DLC words of 1 or 2 hex digits, with "5" meaning 0x05.
std::optional<Message> parse_send(std::string_view record, std::string* why) {
  auto refuse = [why](const char* rule) -> std::optional<Message> {
    if (why) *why = rule;
    return std::nullopt;
  };
  if (next_word(record) != "send") return refuse("not a send record");
  Message frame;
  const std::string_view id = next_word(record);
  if (id.empty()) return refuse("send needs an ID, a DLC and the data bytes");
  if (id.size() > 8 || !parse_number(id, frame.arbitration_id, 16))
    return refuse("the ID must be 1 to 8 hex digits");
  frame.is_extended_id = id.size() == 8;
  if (frame.is_extended_id && frame.arbitration_id > 0x1FFFFFFFu)
    return refuse("a 29-bit ID must not exceed 1FFFFFFF");
  if (!frame.is_extended_id && frame.arbitration_id > 0x7FFu)
    return refuse("an 11-bit ID must not exceed 7FF (29-bit IDs take 8 digits)");
  const std::string_view dlc = next_word(record);
  unsigned length = 0;
  if (dlc.empty()) return refuse("send needs an ID, a DLC and the data bytes");
  if (dlc.size() != 1 || !parse_number(dlc, length) || length > Message::max_data)
    return refuse("the DLC must be a digit from 0 to 8");
  frame.dlc = static_cast<uint8_t>(length);
  for (unsigned i = 0; i < length; ++i) {
    const std::string_view byte = next_word(record);
    unsigned value = 0;
    if (byte.empty()) return refuse("fewer data bytes than the DLC says");
    if (byte.size() > 2 || !parse_number(byte, value, 16))
      return refuse("each data byte must be 1 or 2 hex digits");
    frame.data[i] = static_cast<uint8_t>(value);
  }
  if (!next_word(record).empty()) return refuse("more data bytes than the DLC says");
  frame.is_rx = true;
  return frame;
}

// In bracket form the host is taken as written between '[' and ']', and after ']' only nothing or
// ':' plus a port may follow. Otherwise the first ':' splits host from port, so "a:b:c" fails on
// port "b:c", and an empty host part keeps the default. The host checks apply to defaults too;
// "[]" fails for want of a host.
std::optional<HostPort> parse_host_port(std::string_view text, const HostPort& defaults) {
  HostPort result = defaults;
  std::string_view rest = text;
  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]:port
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    result.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      rest = rest.substr(0, colon);
      if (port_text.empty()) return std::nullopt;
    }
    if (!rest.empty()) result.host = std::string(rest);
  }
  for (char c : result.host)
    if (c == ' ' || c == '@' || c == '/' || c == '[' || c == ']') return std::nullopt;
  if (result.host.empty()) return std::nullopt;
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
      return std::nullopt;
    result.port = static_cast<uint16_t>(port);
  }
  return result;
}

bool valid_bus_name(std::string_view bus) {
  if (bus.empty() || bus.size() > 64) return false;
  for (char c : bus)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

}  // namespace corvel::canio::socketcand
