/*
 * Builds the texts that CanTraceError carries. Each text names the path, then adds one of three
 * things: the known extensions from trace_formats() joined with ", ", the operating system's text
 * for an errno value, or a reason the caller passes in.
 */
#include "canio/trace/errors.h"

#include <cstring>

#include "canio/trace/trace_writer.h"

namespace corvel::canio::trace_errors {

namespace {

// Separators go only between entries, so there is no trailing comma. The list is empty when
// trace_formats() yields nothing.
std::string known_extensions() {
  std::string list;
  for (const TraceFormat& format : trace_formats()) {
    if (!list.empty()) list += ", ";
    list += format.extension;
  }
  return list;
}

std::string os_reason(int os_error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  return strerror_r(os_error, buffer, sizeof buffer);
}

}  // namespace

std::string unknown_extension(const std::string& path, const std::string& extension) {
  return "Unknown trace file extension \"" + extension + "\" in \"" + path +
         "\"; known extensions: " + known_extensions();
}

std::string missing_extension(const std::string& path) {
  return "Trace file \"" + path + "\" has no extension; known extensions: " + known_extensions();
}

std::string cannot_create(const std::string& path, int os_error) {
  return "Cannot create trace file \"" + path + "\": " + os_reason(os_error);
}

std::string cannot_write(const std::string& path, int os_error) {
  return "Cannot write trace file \"" + path + "\": " + os_reason(os_error);
}

// `what` is used as the verb, so "write" gives "Cannot write trace database …".
std::string database_failed(const std::string& path, const std::string& what,
                            const std::string& reason) {
  return "Cannot " + what + " trace database \"" + path + "\": " + reason;
}

}  // namespace corvel::canio::trace_errors
