// The tab-separated text form of the parameter list: fields separated by TAB, quoted with '"'
// only when needed (a quote inside a quoted field doubled), records ending in CR LF (a bare LF is
// accepted too); a quoted field may span lines. The first record is a heading.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "hbridge/errors.h"
#include "hbridge/parameter_reader.h"
#include "hbridge/text_format.h"

namespace corvel::hbridge {

namespace {

// parse reads fields 0 to 19, skipping 13 to 15; a record with more fields is accepted, and the
// extras are ignored.
constexpr size_t field_count = 20;
// The range lines of one value list may not expand to more entries than this together; a value
// list is meant for people to pick from, and huge ranges would only exhaust memory and time.
constexpr int64_t max_range_entries = 65536;

// Errors report the line where the record starts, even when a quoted field carries it over several
// lines.
struct Record {
  int line = 0;  // line on which the record starts
  std::vector<std::string> fields;
};

// Walks the text once, keeping a position and a line counter; each call to next consumes one
// record together with its terminator.
class RecordReader {
public:
  RecordReader(std::string_view text, std::string_view file) : m_text(text), m_file(file) {}

  [[noreturn]] void fail(int line, std::string_view what) const {
    throw ParameterFileError(fmt::format("{}:{}: {}", m_file, line, what));
  }

  // The next record, or false at the end of the text.
  bool next(Record& record) {
    // Empty text yields no record. Likewise, after a final terminator no extra empty record is
    // produced.
    if (m_pos >= m_text.size()) return false;
    record.line = m_line;
    // Starts with one empty field, so an empty line comes back as a record with a single empty
    // field.
    record.fields.assign(1, std::string());
    for (;;) {
      std::string& field = record.fields.back();
      // A quote opens a quoted field only as the field's first character; anywhere else it is an
      // error.
      if (m_pos < m_text.size() && m_text[m_pos] == '"') {
        read_quoted(field);
      } else {
        while (m_pos < m_text.size() && m_text[m_pos] != '\t' && m_text[m_pos] != '\r' && m_text[m_pos] != '\n') {
          if (m_text[m_pos] == '"') fail(m_line, "quote inside an unquoted field");
          field.push_back(m_text[m_pos++]);
        }
      }
      // A last record without a terminator is still returned.
      if (m_pos >= m_text.size()) return true;
      const char c = m_text[m_pos++];
      if (c == '\t') {
        record.fields.emplace_back();
        continue;
      }
      // CR LF is consumed as one terminator; a lone CR or LF also ends the record.
      if (c == '\r' && m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
      ++m_line;
      return true;
    }
  }

private:
  void read_quoted(std::string& field) {
    // Remembered so that an unclosed quote is reported at the line where the field opened.
    const int start = m_line;
    ++m_pos;
    for (;;) {
      if (m_pos >= m_text.size()) fail(start, "quoted field not closed");
      const char c = m_text[m_pos++];
      if (c == '"') {
        // A doubled quote stands for one literal quote: "a""b" reads as a"b.
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
          field.push_back('"');
          ++m_pos;
          continue;
        }
        // After the closing quote, only TAB, CR, LF or the end of the text may follow.
        if (m_pos < m_text.size() && m_text[m_pos] != '\t' && m_text[m_pos] != '\r' && m_text[m_pos] != '\n')
          fail(m_line, "text after the closing quote of a field");
        return;
      }
      // Line breaks stay in the field as written. LF, and CR not followed by LF, each count one
      // line, so CR LF is counted once, at its LF.
      if (c == '\n' || (c == '\r' && (m_pos >= m_text.size() || m_text[m_pos] != '\n'))) ++m_line;
      field.push_back(c);
    }
  }

  std::string_view m_text;
  std::string_view m_file;
  size_t m_pos = 0;
  int m_line = 1;
};

// The decimal number before the first ':' of "<number>:<label>" (the whole text without colon).
std::optional<int64_t> number_before_colon(std::string_view text) {
  // Example: "3:label" gives 3, and "3" alone also gives 3.
  return parse_integer(text.substr(0, text.find(':')));
}

std::optional<std::string> trimmed_or_absent(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Plain ASCII digits only, with no sign, so a range can never start or end with a negative number.
bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

class LineParser {
public:
  LineParser(const RecordReader& reader, const Record& record) : m_reader(reader), m_record(record) {}

  [[noreturn]] void fail(std::string_view what) const { m_reader.fail(m_record.line, what); }
  // Callers must already have checked that the record holds at least field_count fields.
  const std::string& field(size_t i) const { return m_record.fields[i]; }

  int64_t number(size_t i, std::string_view what) const {
    if (auto v = number_before_colon(field(i))) return *v;
    fail(fmt::format("{} \"{}\" has no number", what, field(i)));
  }
  UserLevel level(size_t i, std::string_view what) const {
    const int64_t v = number(i, what);
    try {
      return user_level_from_int(v);
    } catch (const UserLevelError& e) {
      fail(fmt::format("{}: {}", what, e.what()));
    }
  }

  // Splits the text at CR, LF or CR LF. Each non-blank line is "<n>:<label>", a range
  // "<a>-<b>:<label>", or a remark. Example: "1-3:Gear" adds 1 "Gear (1)", 2 "Gear (2)" and 3
  // "Gear (3)".
  std::map<int64_t, std::string> value_list(std::string_view text) const {
    std::map<int64_t, std::string> choices;
    int64_t expanded = 0;
    size_t start = 0;
    // The test is <= so that a trailing empty segment is visited and skipped as blank; empty text
    // gives an empty list.
    while (start <= text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(start, end - start);
      start = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
      if (trim(line).empty()) continue;
      const size_t colon = line.find(':');
      // A non-blank line without a colon is an error, whereas a line with a non-numeric prefix
      // before its colon is treated as a remark.
      if (colon == std::string_view::npos) fail(fmt::format("value list line \"{}\" has no colon", line));
      const std::string_view number = trim(line.substr(0, colon));
      const std::string_view label = line.substr(colon + 1);
      if (auto v = parse_integer(number)) {
        // A later line with the same number replaces the label.
        choices[*v] = std::string(trim(label));
        continue;
      }
      const size_t dash = number.find('-');
      if (dash == std::string_view::npos || !is_digits(number.substr(0, dash)) || !is_digits(number.substr(dash + 1)))
        continue;  // not a value: a remark in the list
      const auto a = parse_integer(number.substr(0, dash)), b = parse_integer(number.substr(dash + 1));
      // Digit strings too long for int64 fail to parse and are reported as too large.
      if (!a || !b) fail(fmt::format("value range {} is too large", number));
      // The count added for one range is capped at one more than the limit, so the sum cannot
      // overflow and a single huge range fails at once. A reversed range adds nothing. Example:
      // 0-65535 adds 65536 entries, which is allowed; any further entry exceeds the limit.
      if (*b >= *a) expanded += *b - *a >= max_range_entries ? max_range_entries + 1 : *b - *a + 1;
      if (expanded > max_range_entries) fail(fmt::format("value range {} is too large", number));
      for (int64_t v = *a; v <= *b; ++v) choices[v] = fmt::format("{} ({})", label, v);
    }
    return choices;
  }

  Parameter parse() const {
    Parameter p;
    p.name = field(0);
    // The comparison is case-sensitive: only the exact text "Persistent" sets the flag.
    p.persistent = field(1) == "Persistent";
    p.datatype = field(2);
    p.space = number(3, "space");
    // The object must be a plain integer, whereas space also accepts the "<n>:<label>" form.
    if (auto obj = parse_integer(field(4))) p.obj = *obj;
    else fail(fmt::format("object \"{}\" is not a number", field(4)));
    p.read_access = level(5, "read access");
    p.write_access = level(6, "write access");
    // Optional numbers that do not parse become absent without an error.
    p.datadefault = parse_integer(field(7));
    p.datamin = parse_integer(field(8));
    p.datamax = parse_integer(field(9));
    p.scale = parse_real(field(10));
    p.offset = parse_real(field(11));
    p.units = trimmed_or_absent(field(12));
    p.choices = value_list(field(16));
    p.description = trimmed_or_absent(field(17));
    p.notes = trimmed_or_absent(field(18));
    // The support mark is compared trimmed and case-insensitively.
    std::string support(trim(field(19)));
    for (char& c : support) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    p.supported = support == "supported";
    return p;
  }

private:
  const RecordReader& m_reader;
  const Record& m_record;
};

}  // namespace

std::vector<Parameter> parse_parameter_text(std::string_view text, std::string_view source_name) {
  RecordReader reader(text, source_name);
  std::vector<Parameter> parameters;
  Record record;
  bool heading = true;
  while (reader.next(record)) {
    // The first record is skipped as the heading, whatever it contains.
    if (heading) {
      heading = false;
      continue;
    }
    bool blank = true;
    // Blank records are skipped before the field count is checked, so empty lines never fail the
    // read.
    for (const auto& f : record.fields) blank = blank && trim(f).empty();
    if (blank) continue;
    if (record.fields.size() < field_count)
      reader.fail(record.line, fmt::format("{} fields, at least {} needed", record.fields.size(), field_count));
    // Every line is parsed in full before its support flag is looked at, so a malformed
    // unsupported line still fails the whole read.
    Parameter p = LineParser(reader, record).parse();
    if (p.supported) parameters.push_back(std::move(p));
  }
  return parameters;
}

std::vector<Parameter> read_parameters_from_text_file(const std::filesystem::path& path) {
  // Opened in binary mode so that CR LF reaches the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ParameterFileError(fmt::format("{}: cannot open: {}", path.string(), std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ParameterFileError(fmt::format("{}: cannot read: {}", path.string(), std::strerror(errno)));
  // The view into `text` stays valid while parse_parameter_text runs, because the stream lives
  // until this function returns.
  return parse_parameter_text(text.view(), path.string());
}

}  // namespace corvel::hbridge
