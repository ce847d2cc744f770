#pragma once
// The program's command line: the option record the engine keeps as `args`, the key=value
// converter and the parser. Parsing never prints and never exits: it returns either the options or
// an exit request (status and the texts for standard output and standard error), so `run` decides
// what to do and tests can look at every answer. The -b file is read while parsing, so an
// unreadable one ends the program before any engine exists.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvel::app {

inline constexpr const char* APPLICATION_NAME = "Corvel";
inline constexpr const char* APPLICATION_VERSION = "0.3.0";

// The lines of the -b file, read when the command line was parsed. The option record outlives a
// restarted engine; a run takes the lines with take_lines(), so the next run finds none.
struct BatchFile {
  std::string path;
  std::vector<std::string> lines;

  std::vector<std::string> take_lines() { return std::exchange(lines, {}); }
};

using KeyValue = std::pair<std::string, std::string>;

// One field per option. Repeatable options keep their entries in command-line order; an entry
// given without a word (or, for -s, a word that is not key=value) is an absent entry.
struct Options {
  bool version = false;                          // -V --version
  bool no_gui = false;                           // -z --no-gui
  bool gui_suppress = false;                     // -Z --gui_suppress
  bool console = false;                          // -c --console
  std::vector<std::optional<std::string>> execute;  // -e --execute [COMMAND]
  std::optional<BatchFile> batch;                // -b --batch FILE
  bool verbose = false;                          // -v --verbose
  std::vector<std::optional<KeyValue>> set;      // -s --set [key=value]
  bool disable_ansi = false;                     // -A --disable-ansi
  std::optional<std::string> profile;            // -P --profile PROFILE (stored, unused)
  bool no_plugins = false;                       // -p --no-plugins
  std::optional<std::string> language;           // -L --language LANGUAGE
  std::optional<std::string> profiler;           // -f --profiler FILE
  bool skip_settings = false;                    // -X --skip-settings
};

// Ends the program before any engine is built: -h (status 0) or a command-line error (status 2).
struct ExitRequest {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

using ParseResult = std::variant<Options, ExitRequest>;

// Splits `word` at every "=": exactly two pieces give (key, value), anything else nothing.
// "a=" gives ("a", ""); "a=b=c" and "x" give nothing.
std::optional<KeyValue> kvpair(std::string_view word);

// "Corvel version 0.3.0" followed by `marker` (" git", " src" or "" in a release build).
std::string version_line(std::string_view marker);
// The version line with this build's marker.
std::string version_line();

// The invoked file's name without its folders and without a trailing ".exe" (any letter case);
// "corvel" when the system gave no name.
std::string program_name(std::string_view argv0);

// The usage line(s) and the full help text (usage, then one line per option) for `program`.
std::string usage_text(std::string_view program);
std::string help_text(std::string_view program);

// Reads the -b file into lines (without their line ends). Throws std::runtime_error whose
// message is the reason, e.g. "No such file or directory".
using BatchReader = std::function<std::vector<std::string>(const std::string& path)>;
std::vector<std::string> read_batch_file(const std::string& path);

// Splits a batch file's text at "\n", "\r\n" or a lone "\r"; a last line without an end counts.
std::vector<std::string> split_batch_lines(std::string_view content);

// Parses the words after the program name. `read_batch` is only called once the whole line parsed
// and -h was not given.
ParseResult parse_arguments(std::string_view program, const std::vector<std::string>& words,
                            const BatchReader& read_batch = read_batch_file);

// Parses the process's command line; argv[0] names the program.
ParseResult parse_command_line(int argc, const char* const* argv);

}  // namespace corvel::app
