#include "engine/settings.h"

#include "engine/literal.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_map>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace corvel {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return false;
    if (i + n >= s.size()) return false;  // truncated sequence
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr uint32_t min_cp[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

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

}  // namespace

// ---- the store ----------------------------------------------------------------------------------

namespace {

struct Section {
  std::string name;
  Settings::TextEntries keys;
  std::unordered_map<std::string, size_t> index;

  const std::string* find(const std::string& key) const {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &keys[it->second].second;
  }
  void set(const std::string& key, std::string text) {
    auto [it, added] = index.try_emplace(key, keys.size());
    if (added) keys.emplace_back(key, std::move(text));
    else keys[it->second].second = std::move(text);
  }
  bool erase(const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return false;
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(it->second));
    index.clear();
    for (size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i].first, i);
    return true;
  }
};

}  // namespace

struct Settings::Store {
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> index;

  const Section* find(const std::string& name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &sections[it->second];
  }
  Section& get_or_add(const std::string& name) {
    auto [it, added] = index.try_emplace(name, sections.size());
    if (added) sections.push_back(Section{name, {}, {}});
    return sections[it->second];
  }
  bool erase(const std::string& name) {
    auto it = index.find(name);
    if (it == index.end()) return false;
    sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(it->second));
    index.clear();
    for (size_t i = 0; i < sections.size(); ++i) index.emplace(sections[i].name, i);
    return true;
  }
};

Settings::Settings(fs::path file, bool ignore) : m_store(std::make_unique<Store>()) {
  std::error_code ec;
  m_file = fs::absolute(file, ec);
  if (ec) m_file = std::move(file);
  if (m_file.has_parent_path()) fs::create_directories(m_file.parent_path(), ec);  // failure shows later as an unwritten file
  if (!ignore) read_configuration();
}

Settings::~Settings() = default;
Settings::Settings(Settings&&) noexcept = default;
Settings& Settings::operator=(Settings&&) noexcept = default;

Settings::Store& Settings::store() {
  if (!m_store) throw SettingsDestroyed();
  return *m_store;
}

const Settings::Store& Settings::store() const {
  if (!m_store) throw SettingsDestroyed();
  return *m_store;
}

bool Settings::destroy() {
  if (!m_store) return false;
  m_store.reset();
  return true;
}

bool Settings::valid_section_name(std::string_view name) {
  return !name.empty() && name != "DEFAULT" && !has_line_break(name) && valid_utf8(name);
}

bool Settings::valid_key(std::string_view key) {
  if (key.empty() || has_line_break(key) || !valid_utf8(key)) return false;
  if (key.find_first_of("=:") != std::string_view::npos) return false;
  if (is_blank(key.front()) || is_blank(key.back())) return false;
  return key.front() != '#' && key.front() != ';' && key.front() != '[';
}

// ---- reading ------------------------------------------------------------------------------------

namespace {

// One pass over the file text into a separate store, merged only when the whole text was read.
class ProfileParser {
public:
  bool parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark from an editor
    bool ok = true;
    for_each_line(text, [&](std::string_view line) {
      if (ok) ok = line_read(line);
    });
    if (!ok) return false;
    commit();
    return true;
  }

  std::vector<Section> sections;
  Section defaults;

private:
  enum class Target { Section, Default, Discard };

  struct Pending {
    bool active = false;
    Target target = Target::Discard;
    size_t section = 0;
    std::string key;
    std::vector<std::string> lines;
    bool broken = false;
  };

  std::unordered_map<std::string, size_t> m_index;
  bool m_seen_header = false;
  Target m_target = Target::Discard;
  size_t m_section = 0;
  size_t m_key_indent = 0;
  Pending m_pending;

  // False when the file must not be read at all.
  bool line_read(std::string_view line) {
    bool utf8 = valid_utf8(line);
    std::string_view t = trim(line);
    if (!t.empty() && (t.front() == '#' || t.front() == ';')) return true;  // comment
    if (t.empty()) {
      // Blank lines inside a value are kept only when more of the value follows.
      if (m_pending.active) m_pending.lines.emplace_back();
      return true;
    }
    size_t indent = static_cast<size_t>(t.data() - line.data());
    if (m_pending.active && indent > m_key_indent) {  // continuation line
      if (utf8) m_pending.lines.emplace_back(t);
      else m_pending.broken = true;
      return true;
    }
    commit();
    m_key_indent = indent;
    if (t.front() == '[') {
      header_read(t, utf8);
      return true;
    }
    size_t sep = t.find_first_of("=:");
    if (sep == std::string_view::npos || sep == 0) return true;  // stray line: skipped
    if (!m_seen_header) return false;  // a key before any section: the file is not a profile
    m_pending.active = true;
    m_pending.target = m_target;
    m_pending.section = m_section;
    m_pending.key = ascii_lower(trim(t.substr(0, sep)));
    m_pending.lines.assign(1, std::string(trim(t.substr(sep + 1))));
    m_pending.broken = !utf8;
    return true;
  }

  // The name runs from "[" to the last "]"; text after that is ignored. A header that does not
  // parse sends the keys under it nowhere, rather than into the section above it.
  void header_read(std::string_view t, bool utf8) {
    m_seen_header = true;
    m_target = Target::Discard;
    size_t close = t.rfind(']');
    if (!utf8 || close == std::string_view::npos || close < 2) return;
    std::string name(t.substr(1, close - 1));
    if (name == "DEFAULT") {
      m_target = Target::Default;
      return;
    }
    auto [it, added] = m_index.try_emplace(name, sections.size());
    if (added) sections.push_back(Section{name, {}, {}});
    m_target = Target::Section;
    m_section = it->second;
  }

  void commit() {
    if (!m_pending.active) return;
    m_pending.active = false;
    if (m_pending.broken || m_pending.target == Target::Discard) return;
    auto& lines = m_pending.lines;
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += lines[i];
    }
    Section& target = m_pending.target == Target::Default ? defaults : sections[m_pending.section];
    target.set(m_pending.key, decode_percent(joined));
  }
};

}  // namespace

bool Settings::read_configuration() { return read_configuration(m_file); }

bool Settings::read_configuration(const fs::path& file) {
  store();  // a discarded store throws even when the file is missing
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return read_configuration_text(text);
}

bool Settings::read_configuration_text(std::string_view text) {
  Store& s = store();
  ProfileParser parser;
  if (!parser.parse(text)) return false;
  for (auto& section : parser.sections) {
    Section& into = s.get_or_add(section.name);
    for (auto& [key, value] : section.keys) into.set(key, std::move(value));
  }
  // DEFAULT's keys are read into every other section that lacks them.
  if (!parser.defaults.keys.empty())
    for (auto& section : s.sections)
      for (const auto& [key, value] : parser.defaults.keys)
        if (!section.find(key)) section.set(key, value);
  return true;
}

// ---- writing ------------------------------------------------------------------------------------

std::string Settings::configuration_text() const {
  const Store& s = store();
  std::string out;
  for (const auto& section : s.sections) {
    out += '[';
    out += section.name;
    out += "]\n";
    for (const auto& [key, value] : section.keys) {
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

namespace {

#ifndef _WIN32
bool write_all(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}
#endif

// Writes next to the target and renames over it, so the target is either the old file or the
// whole new one, never a part.
bool replace_file(const fs::path& file, const std::string& data) {
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(file, ec)) {  // keep a linked profile linked: replace what it points to
    fs::path resolved = fs::canonical(file, ec);
    if (!ec) target = resolved;
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
#ifndef _WIN32
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(pattern.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(pattern.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
#else
  fs::path temp = folder / ("." + target.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
#endif
}

}  // namespace

bool Settings::write_configuration() const { return write_configuration(m_file); }

bool Settings::write_configuration(const fs::path& file) const {
  return replace_file(file, configuration_text());
}

// ---- typed access -------------------------------------------------------------------------------

Value Settings::read_persistent(Value::Kind kind, const std::string& section, const std::string& key,
                                const Value& fallback) const {
  auto text = read_raw(section, key);
  if (!text) return fallback;
  return read_as(kind, *text, fallback);
}

bool Settings::write_persistent(const std::string& section, const std::string& key, const Value& value) {
  store();
  switch (value.kind()) {
    case Value::Kind::None:
    case Value::Kind::Bytes:
      return false;
    default:
      break;
  }
  return write_raw(section, key, written_form(value));
}

void Settings::write_persistent_dict(const std::string& section, const Entries& entries) {
  store();
  for (const auto& [key, value] : entries)
    if (key.empty() || key.front() != '_') write_persistent(section, key, value);
}

void Settings::read_persistent_attributes(const std::string& section, Entries& attributes) const {
  const Section* s = store().find(section);
  if (!s) return;
  for (auto& [name, value] : attributes) {
    if (!name.empty() && name.front() == '_') continue;
    const std::string* text = s->find(name);
    if (!text) continue;
    Value::Kind kind = value.is_none() ? Value::Kind::Text : value.kind();
    Value read = read_as(kind, *text, Value());
    if (!read.is_none()) value = std::move(read);
  }
}

Settings::Entries Settings::read_persistent_object(const std::string& section) const {
  Entries out;
  const Section* s = store().find(section);
  if (!s) return out;
  for (const auto& [key, text] : s->keys) {
    auto literal = parse_literal(text);
    out.emplace_back(key, literal ? std::move(*literal) : Value(text));
  }
  return out;
}

Settings::TextEntries Settings::read_persistent_string_dict(const std::string& section, bool suffix) const {
  TextEntries out;
  read_persistent_string_dict(section, out, suffix);
  return out;
}

Settings::TextEntries& Settings::read_persistent_string_dict(const std::string& section, TextEntries& into,
                                                             bool suffix) const {
  const Section* s = store().find(section);
  if (!s) return into;
  for (const auto& [key, text] : s->keys) {
    std::string name = suffix ? key : section + "/" + key;
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& e) { return e.first == name; });
    if (it != into.end()) it->second = text;
    else into.emplace_back(std::move(name), text);
  }
  return into;
}

Settings::SectionMap Settings::literal_dict() const {
  SectionMap out;
  for (const auto& section : store().sections) {
    Entries entries;
    for (const auto& [key, text] : section.keys) {
      auto literal = parse_literal(text);
      entries.emplace_back(key, literal ? std::move(*literal) : Value(text));
    }
    out.emplace_back(section.name, std::move(entries));
  }
  return out;
}

void Settings::set_dict(const SectionMap& sections) {
  Store fresh;
  for (const auto& [name, entries] : sections) {
    if (!valid_section_name(name)) continue;
    Section& s = fresh.get_or_add(name);
    for (const auto& [key, value] : entries) {
      std::string k = ascii_lower(key);
      std::string text = written_form(value);
      if (valid_key(k) && valid_utf8(text)) s.set(k, std::move(text));
    }
  }
  store() = std::move(fresh);
}

bool Settings::clear_persistent(const std::string& section) { return store().erase(section); }

bool Settings::delete_persistent(const std::string& section, const std::string& key) {
  Store& s = store();
  auto it = s.index.find(section);
  return it != s.index.end() && s.sections[it->second].erase(key);
}

void Settings::delete_all_persistent() { store() = Store(); }

std::vector<std::string> Settings::sections() const {
  std::vector<std::string> out;
  for (const auto& s : store().sections) out.push_back(s.name);
  return out;
}

std::vector<std::string> Settings::keylist(const std::string& section) const {
  std::vector<std::string> out;
  if (const Section* s = store().find(section))
    for (const auto& [key, text] : s->keys) out.push_back(key);
  return out;
}

namespace {
std::string_view first_word(std::string_view name) { return name.substr(0, name.find(' ')); }
}  // namespace

std::vector<std::string> Settings::derivable(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& s : store().sections)
    if (first_word(s.name) == name) out.push_back(s.name);
  return out;
}

std::vector<std::string> Settings::section_startswith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& s : store().sections)
    if (s.name.compare(0, prefix.size(), prefix) == 0) out.push_back(s.name);
  return out;
}

std::vector<std::string> Settings::section_set() const {
  std::vector<std::string> out;
  for (const auto& s : store().sections) {
    std::string w(first_word(s.name));
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
  }
  return out;
}

bool Settings::contains(const std::string& section) const { return store().find(section) != nullptr; }

std::optional<std::string> Settings::read_raw(const std::string& section, const std::string& key) const {
  const Section* s = store().find(section);
  if (!s) return std::nullopt;
  const std::string* text = s->find(key);
  if (!text) return std::nullopt;
  return *text;
}

bool Settings::write_raw(const std::string& section, const std::string& key, const std::string& text) {
  Store& s = store();
  std::string k = ascii_lower(key);
  if (!valid_section_name(section) || !valid_key(k) || !valid_utf8(text)) return false;
  s.get_or_add(section).set(k, text);
  return true;
}

}  // namespace corvel
