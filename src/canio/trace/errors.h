#pragma once
// Errors of the trace writers. Every failure of a writer is a CanTraceError whose text names the
// file and the reason, so the console can show it as it is:
//   - open_trace_writer with an unknown or missing extension;
//   - a trace file that cannot be created or written (with the operating system's reason);
//   - a trace database that cannot be opened or written (with SQLite's reason).
#include <stdexcept>
#include <string>

namespace corvel::canio {

class CanTraceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace trace_errors {

// "Unknown trace file extension ".xyz" in "run.xyz"; known extensions: .asc, .blf, …"
std::string unknown_extension(const std::string& path, const std::string& extension);
// "Trace file "run" has no extension; known extensions: .asc, .blf, …"
std::string missing_extension(const std::string& path);
// "Cannot create trace file "/no/such/dir/run.log": No such file or directory"
std::string cannot_create(const std::string& path, int os_error);
// "Cannot write trace file "run.log": No space left on device"
std::string cannot_write(const std::string& path, int os_error);

// "Cannot open trace database "run.db": file is not a database" (`what` is open, write or close)
std::string database_failed(const std::string& path, const std::string& what,
                            const std::string& reason);

}  // namespace trace_errors

}  // namespace corvel::canio
