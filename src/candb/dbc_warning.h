#pragma once
// What a lenient DBC load skipped or read in a way the file did not quite say, one record per
// oddity: the file, the line and the text, which reads like an error line
// ("vehicle.dbc:42: no message with identifier 1234; comment skipped").
#include <string>

namespace corvel::candb {

// How the reader treats a file that breaks the format in ways real files often do.
enum class DbcMode {
  lenient,  // skip what cannot be used, load the rest, record a warning for each oddity
  strict,   // every oddity is a DbcError (our own files, which we keep right)
};

struct DbcWarning {
  std::string source;  // the file as named to the reader
  int line = 0;
  std::string text;  // what was wrong and what the reader did about it

  // "<source>:<line>: <text>".
  std::string to_string() const;
};

// Writes a warning as one line through the "corv.candb" logger, which shares the kernel's sinks
// once the kernel's logger exists; without it nothing is written (the database keeps the list).
// Never throws.
void log_dbc_warning(const DbcWarning& warning) noexcept;

}  // namespace corvel::candb
