#include "canio/errors.h"

#include <cstring>

namespace corvel::canio {

namespace {
std::string with_reason(const std::string& what, int code) {
  char buffer[256];
  // GNU strerror_r returns the text (possibly not in buffer); thread-safe unlike strerror.
  const char* reason = strerror_r(code, buffer, sizeof buffer);
  return what + ": " + reason;
}
}  // namespace

CanOperationError os_operation_error(const std::string& what, int code) {
  return CanOperationError(with_reason(what, code), code);
}

CanInitializationError os_initialization_error(const std::string& what, int code) {
  return CanInitializationError(with_reason(what, code), code);
}

}  // namespace corvel::canio
