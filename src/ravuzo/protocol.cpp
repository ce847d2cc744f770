#include "ravuzo/protocol.h"

#include <stdexcept>
#include <string>

#include "ravuzo/errors.h"
#include "ravuzo/hex_text.h"

namespace corvel::ravuzo {

namespace {

bool needs_escape(uint8_t byte) { return byte == SOH || byte == EOT || byte == DLE; }

void put_escaped(Bytes& out, uint8_t byte) {
  if (needs_escape(byte))
    out.push_back(DLE);
  out.push_back(byte);
}

// Replaces every DLE <byte> pair by <byte>, scanning left to right over non-overlapping pairs.
void unstuff_pairs(const Bytes& in, Bytes& out, uint8_t byte) {
  out.clear();
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    if (in[i] == DLE && i + 1 < n && in[i + 1] == byte) {
      out.push_back(byte);
      i += 2;
    } else {
      out.push_back(in[i]);
      ++i;
    }
  }
}


void encode_code(Bytes& out, uint8_t command, std::span<const uint8_t> payload) {
  out.clear();
  out.reserve(2 * (payload.size() + 3) + 2);
  out.push_back(SOH);
  put_escaped(out, command);
  const uint16_t crc = crc16(payload, crc16({&command, 1}));
  for (uint8_t b : payload)
    put_escaped(out, b);
  put_escaped(out, static_cast<uint8_t>(crc & 0xff));
  put_escaped(out, static_cast<uint8_t>(crc >> 8));
  out.push_back(EOT);
}

}  // namespace

Bytes escape(uint8_t byte) {
  Bytes out;
  put_escaped(out, byte);
  return out;
}

Bytes encode(RAVuzoCommand command, std::span<const uint8_t> payload) {
  Bytes out;
  encode_code(out, static_cast<uint8_t>(command), payload);
  return out;
}

Bytes encode(int command, std::span<const uint8_t> payload) {
  if (command < 0 || command > 0xff)
    throw std::out_of_range("A loader command code is 0 to 255, not " + std::to_string(command));
  Bytes out;
  encode_code(out, static_cast<uint8_t>(command), payload);
  return out;
}

void encode_into(Bytes& out, uint8_t command, std::span<const uint8_t> payload) {
  encode_code(out, command, payload);
}

Bytes decode(std::span<const uint8_t> buffer) {
  const std::size_t n = buffer.size();
  if (n == 0 || buffer[0] != SOH)
    throw InvalidFrameError("Does not start with SOH");
  // The final EOT ends the frame when the run of DLE bytes before it has even length (stuffed
  // 0x10 bytes); an odd run means its last DLE stuffs this 0x04 and more bytes are to come.
  // Looking back only two bytes would take "10 10 10 04" (a stuffed 0x10 then a stuffed 0x04)
  // for a finished frame and drop it on the CRC check.
  size_t dle_run = 0;
  while (dle_run + 1 < n && buffer[n - 2 - dle_run] == DLE) ++dle_run;
  const bool complete = buffer[n - 1] == EOT && dle_run % 2 == 0;
  if (!complete)
    throw IncompleteFrameError("Does not end with EOT");

  Bytes a(buffer.begin(), buffer.end());
  Bytes b;
  b.reserve(n);
  unstuff_pairs(a, b, SOH);
  unstuff_pairs(b, a, EOT);
  unstuff_pairs(a, b, DLE);
  Bytes& frame = b;

  const std::size_t size = frame.size();
  if (size < 3)
    throw IncompleteFrameError("missing CRC");
  const auto received = static_cast<uint16_t>(frame[size - 3] | frame[size - 2] << 8);
  const std::span<const uint8_t> covered =
      size > 4 ? std::span<const uint8_t>(frame).subspan(1, size - 4) : std::span<const uint8_t>();
  const uint16_t computed = crc16(covered);
  if (computed != received)
    throw CrcMismatchError(received, computed, hex_text(frame));
  return frame;
}

uint8_t frame_command(std::span<const uint8_t> frame) { return frame.size() >= 2 ? frame[1] : 0; }

std::span<const uint8_t> frame_payload(std::span<const uint8_t> frame) {
  return frame.size() > 5 ? frame.subspan(2, frame.size() - 5) : std::span<const uint8_t>();
}

}  // namespace corvel::ravuzo
