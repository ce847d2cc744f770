#include "engine/profile_format.h"

#include <vector>

#include "engine/text.h"

namespace corvel {

namespace {

// "%%" reads back as "%"; any other "%" (a lone one, a "%(key)s" reference) stays as it is.
std::string decode_percent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

// Splits text at "\n", "\r\n" and "\r", as a text-mode reader sees lines.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}


// One pass over the file text into a separate store, merged only when the whole text was read.
class ProfileParser {
public:
  void parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark from an editor
    for_each_line(text, [&](std::string_view line) { line_read(line); });
    commit();
  }

  ProfileText result;

private:
  enum class Target { Section, Default, Discard };

  struct Pending {
    bool active = false;
    Target target = Target::Discard;
    std::string section;
    std::string key;
    std::vector<std::string> lines;
    std::size_t line_count = 0;  // lines of the file the value spans
    bool broken = false;
  };

  bool m_seen_header = false;
  Target m_target = Target::Discard;
  std::string m_section;
  size_t m_key_indent = 0;
  Pending m_pending;

  void line_read(std::string_view line) {
    bool utf8 = valid_utf8(line);
    std::string_view t = trim(line);
    if (t.empty()) {
      // Blank lines inside a value are kept only when more of the value follows.
      if (m_pending.active) m_pending.lines.emplace_back();
      return;
    }
    size_t indent = static_cast<size_t>(t.data() - line.data());
    // An indented line under a value continues it even when it starts with "#" or ";": the writer
    // indents every later line of a value, and a text such as a note may well have such a line.
    // Only a comment at the key's own indentation or less is a comment there.
    if (!m_pending.active || indent <= m_key_indent)
      if (t.front() == '#' || t.front() == ';') return;  // comment
    if (m_pending.active && indent > m_key_indent) {  // continuation line
      ++m_pending.line_count;
      if (utf8) m_pending.lines.emplace_back(t);
      else m_pending.broken = true;
      return;
    }
    commit();
    m_key_indent = indent;
    if (t.front() == '[') {
      header_read(t, utf8);
      return;
    }
    size_t sep = t.find_first_of("=:");
    // A stray line, or a key before any section (it belongs nowhere): skipped like any bad line,
    // so one bad line at the top does not cost the good sections below it.
    if (sep == std::string_view::npos || sep == 0 || !m_seen_header) {
      ++result.lines_not_understood;
      return;
    }
    m_pending.active = true;
    m_pending.line_count = 1;
    m_pending.target = m_target;
    m_pending.section = m_section;
    m_pending.key = to_lower(trim(t.substr(0, sep)));
    m_pending.lines.assign(1, std::string(trim(t.substr(sep + 1))));
    m_pending.broken = !utf8;
  }

  // The name runs from "[" to the last "]"; text after that is ignored. A header that does not
  // parse sends the keys under it nowhere, rather than into the section above it.
  void header_read(std::string_view t, bool utf8) {
    m_seen_header = true;
    m_target = Target::Discard;
    size_t close = t.rfind(']');
    if (!utf8 || close == std::string_view::npos || close < 2) {
      ++result.lines_not_understood;
      return;
    }
    std::string name(t.substr(1, close - 1));
    if (name == "DEFAULT") {
      m_target = Target::Default;
      return;
    }
    result.sections.get_or_add(name);
    m_target = Target::Section;
    m_section = name;
  }

  void commit() {
    if (!m_pending.active) return;
    m_pending.active = false;
    if (m_pending.broken || m_pending.target == Target::Discard) {
      result.lines_not_understood += m_pending.line_count;
      return;
    }
    auto& lines = m_pending.lines;
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += lines[i];
    }
    SettingsSection& target =
        m_pending.target == Target::Default ? result.defaults : result.sections.get_or_add(m_pending.section);
    if (target.find(m_pending.key)) ++result.lines_not_understood;  // the earlier value is lost
    target.set(m_pending.key, decode_percent(joined));
  }
};

}  // namespace

ProfileText parse_profile(std::string_view text) {
  ProfileParser parser;
  parser.parse(text);
  return std::move(parser.result);
}

std::string format_profile(const SettingsStore& s) {
  std::string out;
  for (const auto& section : s.sections()) {
    out += '[';
    out += section.name();
    out += "]\n";
    for (const auto& [key, value] : section.entries()) {
      out += key;
      out += " = ";
      bool first = true;
      for_each_line(value, [&](std::string_view line) {
        if (!first) out += "\n\t";
        first = false;
        for (char c : line) {
          out += c;
          if (c == '%') out += '%';
        }
      });
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace corvel
