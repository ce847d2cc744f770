#pragma once
// Every error the CAN adapter layer throws. Callers catch `CanError` for "anything from the adapter
// layer", `CanInitializationError` around opening a bus and `CanOperationError` around send and
// receive. The texts are fixed and tests assert them; `error_code()` carries the operating
// system's errno when the failure came from a system call (0 otherwise), so callers can retry on
// ENOBUFS without parsing text.
#include <stdexcept>
#include <string>

namespace corvel::canio {

class CanError : public std::runtime_error {
public:
  explicit CanError(const std::string& what, int error_code = 0)
      : std::runtime_error(what), m_error_code(error_code) {}
  int error_code() const noexcept { return m_error_code; }

private:
  int m_error_code;
};

// Opening a bus failed: unknown interface name, a driver missing on this platform, a bad channel
// text, a kernel without CAN support, a daemon that refused the connection or the handshake.
class CanInitializationError : public CanError {
public:
  using CanError::CanError;
};

// Sending or receiving on an open bus failed: a full transmit queue (ENOBUFS), an invalid frame
// (EINVAL), a bus that was shut down, a peer that closed the connection.
class CanOperationError : public CanError {
public:
  using CanError::CanError;
};

// Fixed texts. Those with placeholders are built by the helpers below so every place words them the
// same way.
namespace texts {
inline constexpr const char* bus_shut_down = "The bus has been shut down";
inline constexpr const char* connection_closed = "Connection closed by peer";
inline constexpr const char* connection_cancelled = "Connection attempt cancelled";
inline std::string unknown_interface(const std::string& name) {
  return "Unknown CAN interface '" + name + "'";
}
inline std::string windows_only_interface(const std::string& name) {
  return "CAN interface '" + name + "' is only available on Windows";
}
}  // namespace texts

// Builds the text "<what>: <strerror(code)>" and carries the code.
CanOperationError os_operation_error(const std::string& what, int code);
CanInitializationError os_initialization_error(const std::string& what, int code);

}  // namespace corvel::canio
