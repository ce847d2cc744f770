/*
 * Parses the words after the program name into an Options record, or into an exit request carrying
 * texts and a status, and builds the usage and help texts. The kOptions table drives both: parsing
 * looks options up in it, and the usage and help listings walk it in order. Parser makes a single
 * pass, recording flags, option words, unrecognized words and the first error. parse_arguments
 * then decides in a fixed order: help first, then the error, then unrecognized words, and only
 * then reads the -b file. A failure at any of these steps returns an ExitRequest instead of
 * Options.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/version.h"

namespace corvel::app {
namespace {

// The kind decides how apply takes a word and how usage_item and invocation render the option.
enum class Kind {
  Help,      // -h: print the help text and end
  Flag,      // takes no word
  Word,      // takes exactly one word
  MaybeWord  // takes one word when the next one is not an option, else adds an absent entry
};

// short_name also serves as the key that apply and set_flag switch on, so it must be unique in the
// table.
struct OptionSpec {
  char short_name;
  std::string_view long_name;
  Kind kind;
  std::string_view metavar;
  std::string_view help;
};

// The order here is the order of the usage line and of the help listing.
constexpr std::array<OptionSpec, 15> kOptions{{
    {'h', "help", Kind::Help, "", "show this help message and exit"},
    {'V', "version", Kind::Flag, "", "Corvel version"},
    {'z', "no-gui", Kind::Flag, "", "Don't load GUI"},
    {'Z', "gui_suppress", Kind::Flag, "", "completely disable GUI"},
    {'c', "console", Kind::Flag, "", "Start as console"},
    {'e', "execute", Kind::MaybeWord, "COMMAND", "Execute console command"},
    {'b', "batch", Kind::Word, "FILE", "console batch file"},
    {'v', "verbose", Kind::Flag, "", "Display extra debugging information"},
    {'s', "set", Kind::MaybeWord, "key=value", "Set a device variable"},
    {'A', "disable-ansi", Kind::Flag, "", "Disable ANSI colors"},
    {'P', "profile", Kind::Word, "PROFILE", "Specify settings profile"},
    {'p', "no-plugins", Kind::Flag, "", "Do not load plugins"},
    {'L', "language", Kind::Word, "LANGUAGE", "force default language"},
    {'f', "profiler", Kind::Word, "FILE", "Run with profiler and save output to specified file"},
    {'X', "skip-settings", Kind::Flag, "", "Ignore settings"},
}};

// For example "-b/--batch", the form used in error messages.
std::string argument_name(const OptionSpec& spec) {
  return fmt::format("-{}/--{}", spec.short_name, spec.long_name);
}

// A word is an option when it starts with "-" and is more than "-"; "-5" and the like stay words,
// since no option is a digit.
bool looks_like_option(std::string_view word) {
  // "--" also counts as an option here; run treats it as the positional marker before any
  // long-name lookup.
  return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

const OptionSpec* find_short(char c) {
  for (const auto& spec : kOptions)
    if (spec.short_name == c) return &spec;
  return nullptr;
}

// Exact long names first; otherwise an unambiguous prefix, as getopt_long allows.
struct LongMatch {
  const OptionSpec* spec = nullptr;
  std::vector<const OptionSpec*> candidates;
};

// An exact name returns at once with no candidates, so "profile" wins even though "profiler"
// starts with it. For a prefix, "con" has the single candidate "console" and resolves to it. "pro"
// has two candidates, profile and profiler, and stays unresolved, so the caller reports it as
// ambiguous. An empty name matches nothing.
LongMatch find_long(std::string_view name) {
  LongMatch match;
  for (const auto& spec : kOptions) {
    if (spec.long_name == name) return {&spec, {}};
    if (!name.empty() && spec.long_name.substr(0, name.size()) == name)
      match.candidates.push_back(&spec);
  }
  if (match.candidates.size() == 1) match.spec = match.candidates.front();
  return match;
}

// Collects the options while the words are walked. Errors are kept, not returned at once, so that
// -h anywhere on the line still shows the help.
class Parser {
public:
  explicit Parser(const std::vector<std::string>& words) : m_words(words) {}

  // After "--", every word is kept as unrecognized. Option handlers may also consume the following
  // word through take_word, which advances m_next.
  void run() {
    bool positional_only = false;
    while (m_next < m_words.size()) {
      const std::string& word = m_words[m_next++];
      if (positional_only || !looks_like_option(word)) {
        m_unrecognized.push_back(word);
      } else if (word == "--") {
        positional_only = true;
      } else if (word.starts_with("--")) {
        long_option(word);
      } else {
        short_cluster(word);
      }
    }
  }

  bool help() const { return m_help; }
  const std::string& error() const { return m_error; }
  const std::vector<std::string>& unrecognized() const { return m_unrecognized; }
  Options& options() { return m_options; }
  const std::optional<std::string>& batch_path() const { return m_batch_path; }

private:
  // Only the first error is kept; later ones are dropped.
  void fail(std::string message) {
    if (m_error.empty()) m_error = std::move(message);
  }

  // "--batch=f" passes "f" as the attached word. "--verbose=1" passes "1", which apply rejects for
  // a flag.
  void long_option(const std::string& word) {
    std::string_view body = std::string_view(word).substr(2);
    std::optional<std::string> attached;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      attached = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    LongMatch match = find_long(body);
    if (!match.spec) {
      if (match.candidates.size() > 1) {
        std::string names;
        for (const auto* spec : match.candidates)
          names += fmt::format("{}--{}", names.empty() ? "" : ", ", spec->long_name);
        fail(fmt::format("ambiguous option: --{} could match {}", body, names));
      } else {
        m_unrecognized.push_back(word);
      }
      return;
    }
    apply(*match.spec, std::move(attached));
  }

  // "-cZ" sets two flags; "-eCMD", "-e=CMD" and "-e CMD" all give -e the word CMD.
  void short_cluster(const std::string& word) {
    // Each letter is looked up in turn. Flags continue the cluster; a word option takes the rest
    // of the cluster as its word and ends the scan. In "-cx", x is unknown, so "-x" is recorded as
    // unrecognized, while a first unknown letter records the whole word.
    for (size_t i = 1; i < word.size(); ++i) {
      const OptionSpec* spec = find_short(word[i]);
      if (!spec) {
        m_unrecognized.push_back(i == 1 ? word : "-" + word.substr(i));
        return;
      }
      std::string rest = word.substr(i + 1);
      if (spec->kind == Kind::Flag || spec->kind == Kind::Help) {
        // "-c=1" hands "1" to the flag, which apply reports as an error. Any letters after the "="
        // are never read as options.
        if (rest.starts_with("=")) {
          apply(*spec, rest.substr(1));
          return;
        }
        apply(*spec, std::nullopt);
        continue;
      }
      // "-e=" leaves nothing attached, so it behaves like "-e" and may take the next word.
      if (rest.starts_with("=")) rest.erase(0, 1);
      apply(*spec, rest.empty() ? std::nullopt : std::optional<std::string>(rest));
      return;
    }
  }

  // Takes the option's word: the attached one, else the next word unless that is an option.
  std::optional<std::string> take_word(std::optional<std::string> attached) {
    if (attached) return attached;
    // The next word is consumed only if it is not an option. "-b -c" therefore yields no word and
    // an "expected one argument" error, while "-b -5" takes "-5".
    if (m_next < m_words.size() && !looks_like_option(m_words[m_next])) return m_words[m_next++];
    return std::nullopt;
  }

  void apply(const OptionSpec& spec, std::optional<std::string> attached) {
    if (spec.kind == Kind::Help || spec.kind == Kind::Flag) {
      if (attached) {
        fail(fmt::format("argument {}: ignored explicit argument '{}'", argument_name(spec),
                         *attached));
        return;
      }
      set_flag(spec.short_name);
      return;
    }
    std::optional<std::string> word = take_word(std::move(attached));
    // A missing word still adds an entry. For -s, a word that is not key=value also becomes an
    // absent entry through kvpair.
    if (spec.kind == Kind::MaybeWord) {
      if (spec.short_name == 'e')
        m_options.execute.push_back(std::move(word));
      else
        m_options.set.push_back(word ? kvpair(*word) : std::nullopt);
      return;
    }
    if (!word) {
      fail(fmt::format("argument {}: expected one argument", argument_name(spec)));
      return;
    }
    // The last occurrence of a one-word option overwrites earlier ones.
    switch (spec.short_name) {
      case 'b': m_batch_path = std::move(word); break;
      case 'P': m_options.profile = std::move(word); break;
      case 'L': m_options.language = std::move(word); break;
      case 'f': m_options.profiler = std::move(word); break;
    }
  }

  void set_flag(char c) {
    switch (c) {
      case 'h': m_help = true; break;
      case 'V': m_options.version = true; break;
      case 'z': m_options.no_gui = true; break;
      case 'Z': m_options.gui_suppress = true; break;
      case 'c': m_options.console = true; break;
      case 'v': m_options.verbose = true; break;
      case 'A': m_options.disable_ansi = true; break;
      case 'p': m_options.no_plugins = true; break;
      case 'X': m_options.skip_settings = true; break;
    }
  }

  // Parser holds only a reference to the word vector, so it must not outlive that vector.
  const std::vector<std::string>& m_words;
  size_t m_next = 0;
  Options m_options;
  std::optional<std::string> m_batch_path;  // the last -b wins, as for every one-word option
  bool m_help = false;
  std::string m_error;  // the first error met
  std::vector<std::string> m_unrecognized;
};

// Renders "[-b FILE]", "[-e [COMMAND]]" or "[-c]".
std::string usage_item(const OptionSpec& spec) {
  switch (spec.kind) {
    case Kind::Word: return fmt::format("[-{} {}]", spec.short_name, spec.metavar);
    case Kind::MaybeWord: return fmt::format("[-{} [{}]]", spec.short_name, spec.metavar);
    default: return fmt::format("[-{}]", spec.short_name);
  }
}

std::string invocation(const OptionSpec& spec) {
  std::string text = fmt::format("-{}, --{}", spec.short_name, spec.long_name);
  if (spec.kind == Kind::Word) text += fmt::format(" {}", spec.metavar);
  if (spec.kind == Kind::MaybeWord) text += fmt::format(" [{}]", spec.metavar);
  return text;
}

// Status 2 with nothing on standard output; standard error gets the usage line(s) followed by
// "prog: error: message".
ExitRequest usage_error(std::string_view program, std::string_view message) {
  return {2, "", usage_text(program) + fmt::format("{}: error: {}\n", program, message)};
}

std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

// The second find rejects a second "=". "=x" gives ("", "x").
std::optional<KeyValue> kvpair(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || word.find('=', eq + 1) != std::string_view::npos)
    return std::nullopt;
  return KeyValue{std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))};
}

std::string version_line(std::string_view marker) {
  return fmt::format("{} version {}{}", APPLICATION_NAME, APPLICATION_VERSION, marker);
}

std::string version_line() { return version_line(CORVEL_BUILD_MARKER); }

// "C:\\bin\\corvel.EXE" gives "corvel". The size check keeps a name that is exactly ".exe"
// unchanged, and an empty name falls back to "corvel".
std::string program_name(std::string_view argv0) {
  auto slash = argv0.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".exe") name.resize(name.size() - 4);
  }
  return name.empty() ? "corvel" : name;
}

// Items wrap at 80 columns, and continuation lines are indented one past the head so items line
// up. For "corvel" the head is 13 characters and the indent 14. The line_length > indent check
// puts at least one item on each line, so an item wider than the limit never leaves an empty line.
std::string usage_text(std::string_view program) {
  constexpr size_t width = 80;
  std::string head = fmt::format("usage: {}", program);
  std::string indent(head.size() + 1, ' ');
  std::string text = head;
  size_t line_length = head.size();
  for (const auto& spec : kOptions) {
    std::string item = usage_item(spec);
    if (line_length + 1 + item.size() > width && line_length > indent.size()) {
      text += "\n" + indent + item;
      line_length = indent.size() + item.size();
    } else {
      text += " " + item;
      line_length += 1 + item.size();
    }
  }
  return text + "\n";
}

// The left part is padded to column 24. "  -e, --execute [COMMAND]" is 25 characters, so its help
// text moves to the next line, indented 24 spaces.
std::string help_text(std::string_view program) {
  constexpr size_t column = 24;
  std::string text = usage_text(program) + "\noptions:\n";
  for (const auto& spec : kOptions) {
    std::string left = "  " + invocation(spec);
    if (left.size() + 2 > column)
      text += left + "\n" + std::string(column, ' ');
    else
      text += left + std::string(column - left.size(), ' ');
    text += fmt::format("{}\n", spec.help);
  }
  return text;
}

// An empty file yields no lines. errno is saved before fclose so that closing cannot overwrite the
// read error.
std::vector<std::string> read_batch_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error(std::strerror(errno));
  std::string content;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  // A folder opens but cannot be read; report that instead of an empty batch.
  int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error) throw std::runtime_error(std::strerror(error));

  return split_batch_lines(content);
}

// pending records whether characters followed the last line end. "a\n" gives ["a"], "a\n\n" gives
// ["a", ""], "a\r\nb" gives ["a", "b"], and "" gives nothing.
std::vector<std::string> split_batch_lines(std::string_view content) {
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(line));
      line.clear();
      pending = false;
      // Skipping the "\n" of a "\r\n" pair keeps it from producing an extra empty line.
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    } else {
      line += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(std::move(line));
  return lines;
}

ParseResult parse_arguments(std::string_view program, const std::vector<std::string>& words,
                            const BatchReader& read_batch) {
  Parser parser(words);
  parser.run();
  // Help is checked first, so -h wins even over errors found elsewhere on the line.
  if (parser.help()) return ExitRequest{0, help_text(program), ""};
  if (!parser.error().empty()) return usage_error(program, parser.error());
  if (!parser.unrecognized().empty())
    return usage_error(program, "unrecognized arguments: " + join(parser.unrecognized()));

  // The options are moved out of the parser, which is not used afterwards.
  Options options = std::move(parser.options());
  if (const auto& path = parser.batch_path()) {
    try {
      // Any std::exception from the reader becomes a status-2 usage error that names the path.
      options.batch = BatchFile{*path, read_batch(*path)};
    } catch (const std::exception& e) {
      return usage_error(program,
                         fmt::format("argument -b/--batch: can't open '{}': {}", *path, e.what()));
    }
  }
  return options;
}

ParseResult parse_command_line(int argc, const char* const* argv) {
  // A missing or null argv[0] becomes "" and so the name "corvel". A null argument becomes an
  // empty word.
  std::string program = program_name(argc > 0 && argv[0] ? argv[0] : "");
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
  return parse_arguments(program, words);
}

}  // namespace corvel::app
