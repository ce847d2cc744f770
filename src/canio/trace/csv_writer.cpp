#include "canio/trace/csv_writer.h"

#include <charconv>

#include "canio/trace/trace_text.h"

namespace corvel::canio {

using namespace trace_text;

namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* put_base64(char* p, const uint8_t* data, std::size_t n) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *p++ = base64_alphabet[v >> 18];
    *p++ = base64_alphabet[(v >> 12) & 63];
    *p++ = base64_alphabet[(v >> 6) & 63];
    *p++ = base64_alphabet[v & 63];
  }
  if (std::size_t rest = n - i) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    *p++ = base64_alphabet[v >> 18];
    *p++ = base64_alphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? base64_alphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  return p;
}

// Shortest decimal that reads back as the same double, written as the readers' own writer writes
// floats: fixed notation from 1e-4 up to 1e16 with ".0" on whole numbers, else scientific.
char* put_timestamp(char* p, double t, EpochText& epoch) {
  if (!std::isfinite(t)) t = 0.0;
  // Fast path for the usual case, a time with whole microseconds: below 2^33 s the doubles lie
  // closer together than 0.5 µs, so when the six-decimal text reads back as `t` no shorter text
  // does, and with its trailing zeros dropped it is the shortest one. The quotient of two exact
  // integers is correctly rounded, so comparing it with `t` is the read-back test.
  if (t >= 1.0 && t < 8589934592.0) {
    int64_t micros = to_micros(t);
    if (static_cast<double>(micros) / 1e6 == t) {
      p = epoch.put(p, micros);
      // Drop the fraction's trailing zeros ("….000100" → "….0001", "….000000" → "….0"), counted
      // on the number rather than read back from the text just written.
      uint32_t fraction = static_cast<uint32_t>(micros % 1000000);
      if (fraction == 0) return p - 5;
      while (fraction % 10 == 0) fraction /= 10, --p;
      return p;
    }
  }
  double magnitude = std::fabs(t);
  bool fixed = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
  auto [end, ec] = std::to_chars(p, p + 48, t,
                                 fixed ? std::chars_format::fixed : std::chars_format::scientific);
  if (fixed) {
    bool whole = true;
    for (char* q = p; q != end; ++q) whole = whole && *q != '.';
    if (whole) end = put_text(end, ".0");
  }
  return end;
}

}  // namespace

CsvWriter::CsvWriter(const std::string& path) : TraceWriter(path), m_file(path) {
  m_file.append("timestamp,arbitration_id,extended,remote,error,dlc,data\n");
  m_file.flush();
}

void CsvWriter::write_locked(const Message& m) {
  char* p = m_file.reserve(128);
  p = put_timestamp(p, m.timestamp, m_epoch);
  p = put_text(p, ",0x");
  p = put_hex_min(p, frame_id(m), hex_lower);
  *p++ = ',';
  *p++ = m.is_extended_id ? '1' : '0';
  *p++ = ',';
  *p++ = m.is_remote_frame ? '1' : '0';
  *p++ = ',';
  *p++ = m.is_error_frame ? '1' : '0';
  *p++ = ',';
  uint8_t dlc = frame_dlc(m);
  *p++ = static_cast<char>('0' + dlc);
  *p++ = ',';
  if (!m.is_remote_frame) p = put_base64(p, m.data.data(), dlc);
  *p++ = '\n';
  m_file.commit(p);
}

}  // namespace corvel::canio
