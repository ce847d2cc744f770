#pragma once
// Errors of the loader's frame protocol and firmware image reader, each carrying the message the
// user sees.
//   IncompleteFrameError — decode: the bytes so far begin a frame; keep collecting.
//   InvalidFrameError    — decode: the bytes cannot be a frame (no SOH at the start).
//   CrcMismatchError     — decode: a complete frame whose CRC does not match its content.
//   CommandFailedError   — for a device's failure answer; nothing in these libraries raises it.
//   InvalidImageError    — Image::load: wrong magic, bad trailer, digest mismatch.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvel::ravuzo {

class RavuzoError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class IncompleteFrameError : public RavuzoError {
public:
  using RavuzoError::RavuzoError;
};

class InvalidFrameError : public RavuzoError {
public:
  using RavuzoError::RavuzoError;
};

class CrcMismatchError : public RavuzoError {
public:
  // received: the CRC the frame carries; computed: the CRC of its command and payload.
  CrcMismatchError(uint16_t received, uint16_t computed, const std::string& frame_hex);
  uint16_t received() const { return m_received; }
  uint16_t computed() const { return m_computed; }

private:
  uint16_t m_received;
  uint16_t m_computed;
};

class CommandFailedError : public RavuzoError {
public:
  using RavuzoError::RavuzoError;
};

class InvalidImageError : public RavuzoError {
public:
  using RavuzoError::RavuzoError;
};

}  // namespace corvel::ravuzo
