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

template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  for (char c : text)
    if ((base == 10 && (c < '0' || c > '9')) || (base == 16 && hex_value(c) < 0)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void RecordParser::feed(std::string_view bytes) {
  if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
    m_buffer.erase(0, m_pos);
    m_pos = 0;
  }
  m_buffer.append(bytes);
}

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
    if (i == m_buffer.size()) {
      if (m_buffer.size() - open > max_record) {
        m_discarded += m_buffer.size() - open;
        m_buffer.clear();
        m_pos = 0;
      }
      return std::nullopt;
    }
    if (m_buffer[i] == '<') {
      m_discarded += i - open;
      m_pos = i;
      continue;
    }
    std::string_view content(m_buffer.data() + open + 1, i - open - 1);
    m_pos = i + 1;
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
  frame.is_extended_id = id.size() > 3;
  if (frame.arbitration_id > (frame.is_extended_id ? 0x1FFFFFFFu : 0x7FFu)) return std::nullopt;

  const std::string_view time = next_word(record);
  const std::size_t dot = time.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view sec_text = time.substr(0, dot), frac_text = time.substr(dot + 1);
  uint64_t sec = 0, frac = 0;
  if (sec_text.size() > 12 || frac_text.size() > 9 || !parse_number(sec_text, sec) ||
      !parse_number(frac_text, frac))
    return std::nullopt;
  double scale = 1.0;
  for (std::size_t i = 0; i < frac_text.size(); ++i) scale *= 10.0;
  frame.timestamp = static_cast<double>(sec) + static_cast<double>(frac) / scale;

  // The data normally comes as one word; tolerate daemons that separate the bytes.
  std::string hex;
  for (std::string_view word = next_word(record); !word.empty(); word = next_word(record))
    hex.append(word);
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

std::string format_send(const Message& frame) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, frame.is_extended_id ? "< send %08X %u" : "< send %03X %u",
                        static_cast<unsigned>(frame.arbitration_id), static_cast<unsigned>(frame.dlc));
  std::string out(buffer, static_cast<std::size_t>(n));
  for (uint8_t byte : frame.payload()) {
    std::snprintf(buffer, sizeof buffer, " %02X", static_cast<unsigned>(byte));
    out.append(buffer, 3);
  }
  out.append(" >");
  return out;
}

std::string format_open(std::string_view bus) { return "< open " + std::string(bus) + " >"; }

bool valid_bus_name(std::string_view bus) {
  if (bus.empty() || bus.size() > 64) return false;
  for (char c : bus)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

}  // namespace corvel::canio::socketcand
