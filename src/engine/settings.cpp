/*
 * Holds the program's settings in a SettingsStore guarded by m_lock and ties them to one profile
 * file. The constructor merges what the file parses to and records the formatted store as last
 * saved; unsaved_changes() compares the current form with it. Writes take m_write_lock before
 * m_lock. When the profile read at start was unreadable or not fully understood, the first save to
 * it keeps the original beside it. Typed access converts between Value and stored text with
 * read_as, written_form and parse_literal, and every accessor throws SettingsDestroyed once
 * destroy() has dropped the store.
 */
#include "engine/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/file_replace.h"
#include "engine/literal.h"
#include "engine/profile_format.h"
#include "engine/settings_store.h"
#include "engine/text.h"

namespace corvel {

namespace fs = std::filesystem;

namespace {

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// "can 2" gives "can"; a name without a space is returned whole.
std::string_view first_word(std::string_view name) { return name.substr(0, name.find(' ')); }

// Local date and time as it goes into the name of a kept original: "20250131-142530".
std::string file_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// What the user reads for an operating-system error ("Permission denied").
std::string reason_of(const std::error_code& ec) { return ec.message(); }

}  // namespace

Settings::Settings(fs::path file, bool ignore) : m_store(std::make_unique<SettingsStore>()) {
  std::error_code ec;
  m_file = fs::absolute(file, ec);
  // If the absolute form cannot be made, the path is used as given.
  if (ec) m_file = std::move(file);
  if (m_file.has_parent_path()) fs::create_directories(m_file.parent_path(), ec);  // failure shows later as an unwritten file
  if (!ignore) read_profile_at_start();
  std::lock_guard lock(m_lock);
  // Taken after reading, so what the file held at start does not count as an unsaved change.
  m_saved_text = format_profile(*m_store);
}

void Settings::read_profile_at_start() {
  std::error_code ec;
  const auto status = fs::status(m_file, ec);
  if (!fs::is_regular_file(status)) return;  // missing, or a folder: nothing a save could destroy
  std::ifstream in(m_file, std::ios::binary);
  // Recording the failure makes the first save keep the file that could not be read instead of
  // overwriting it.
  if (!in) {
    std::lock_guard writing(m_write_lock);
    m_original = Original::Unreadable;
    m_original_error = std::strerror(errno);
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::lock_guard writing(m_write_lock);
    m_original = Original::Unreadable;
    m_original_error = "read error";
    return;
  }
  // A nonzero count marks the original for keeping. Its text is kept too, as a fallback if the
  // hard link fails.
  const size_t skipped = merge_profile_text(text);
  if (skipped == 0) return;
  std::lock_guard writing(m_write_lock);
  m_original = Original::NotUnderstood;
  m_original_skipped = skipped;
  m_original_text = std::move(text);
}

Settings::~Settings() = default;

// The caller holds m_lock.
SettingsStore& Settings::store_locked() {
  if (!m_store) throw SettingsDestroyed();
  return *m_store;
}

const SettingsStore& Settings::store_locked() const {
  if (!m_store) throw SettingsDestroyed();
  return *m_store;
}

// Returns false when the store is already gone, so only the first call reports true.
bool Settings::destroy() {
  std::lock_guard lock(m_lock);
  if (!m_store) return false;
  m_store.reset();
  return true;
}

bool Settings::destroyed() const {
  std::lock_guard lock(m_lock);
  return !m_store;
}

bool Settings::valid_section_name(std::string_view name) {
  // "DEFAULT" is refused because reading files its keys as defaults, not as a section.
  return !name.empty() && name != "DEFAULT" && !has_line_break(name) && valid_utf8(name);
}

// On reading, "=" and ":" split a key from its value. A line starting with "#" or ";" is a comment
// and "[" starts a header. A key like "a=b" or "#x" would therefore not read back as the same key.
bool Settings::valid_key(std::string_view key) {
  if (key.empty() || has_line_break(key) || !valid_utf8(key)) return false;
  if (key.find_first_of("=:") != std::string_view::npos) return false;
  if (is_blank(key.front()) || is_blank(key.back())) return false;
  return key.front() != '#' && key.front() != ';' && key.front() != '[';
}

// ---- the file -----------------------------------------------------------------------------------

bool Settings::read_configuration() { return read_configuration(m_file); }

bool Settings::read_configuration(const fs::path& file) {
  {
    std::lock_guard lock(m_lock);
    store_locked();  // a discarded store throws even when the file is missing
  }
  std::error_code ec;
  // A missing file, a folder, a file that cannot be opened or a read error gives false and leaves
  // the store unchanged.
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return read_configuration_text(text);
}

bool Settings::read_configuration_text(std::string_view text) {
  // Always true: skipped lines are not reported here.
  merge_profile_text(text);
  return true;
}

size_t Settings::merge_profile_text(std::string_view text) {
  auto parsed = parse_profile(text);
  std::lock_guard lock(m_lock);
  SettingsStore& s = store_locked();
  // Defaults are applied after the merge, so they also fill sections from earlier reads. With
  // DEFAULT "color = red", a section lacking color gets red and one with "color = blue" keeps
  // blue. DEFAULT itself is never stored, so it is not written back.
  s.merge(parsed.sections);
  // DEFAULT's keys are read into every other section that lacks them.
  if (!parsed.defaults.empty())
    for (auto& section : s.sections())
      for (const auto& [key, value] : parsed.defaults.entries())
        if (!section.find(key)) section.set(key, value);
  return parsed.lines_not_understood;
}

std::string Settings::configuration_text() const {
  std::lock_guard lock(m_lock);
  return format_profile(store_locked());
}

SettingsWrite Settings::write_configuration() { return write_configuration(m_file); }

SettingsWrite Settings::write_configuration(const fs::path& file) {
  std::lock_guard writing(m_write_lock);
  SettingsWrite result;
  result.file = file;
  // Paths compare as written, so another spelling of the profile's path counts as a different
  // file.
  const bool profile = file == m_file;
  // configuration_text() takes m_lock itself, while m_write_lock is held here.
  std::string text = configuration_text();
  // When the original cannot be kept, nothing is written.
  if (profile && !keep_original_locked(result)) return result;
  result.error = replace_file(file, text);
  if (result.error) {
    result.reason = reason_of(result.error);
    return result;
  }
  // Only a save to the profile changes what unsaved_changes() compares against.
  if (profile) {
    std::lock_guard lock(m_lock);
    m_saved_text = std::move(text);
  }
  return result;
}

bool Settings::unsaved_changes() const {
  std::lock_guard lock(m_lock);
  return format_profile(store_locked()) != m_saved_text;
}

bool Settings::keep_original_locked(SettingsWrite& result) {
  // After one successful keep the state is Kept, so later saves write directly.
  if (m_original != Original::NotUnderstood && m_original != Original::Unreadable) return true;
  std::error_code ec;
  // A hard link keeps exactly the bytes the save replaces and needs no permission to read them.
  fs::path original = m_file;
  // Through a symlink, the link goes to the target's bytes.
  if (fs::is_symlink(m_file, ec)) original = fs::canonical(m_file, ec);
  if (!fs::exists(original, ec)) {  // removed meanwhile: nothing left to keep
    m_original = Original::Kept;
    return true;
  }
  const std::string base = m_file.string() + ".bad-" + file_stamp();
  fs::path kept;
  std::error_code link_error;
  // Tries base, base-2, … base-99 while the name is taken. It stops at success or at any other
  // error.
  for (int n = 1; n < 100; ++n) {
    kept = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    fs::create_hard_link(original, kept, link_error);
    if (link_error != std::errc::file_exists) break;
  }
  // If no hard link can be made, the text read at start is written instead. An unreadable original
  // has no text, so the save stops.
  if (link_error && m_original == Original::NotUnderstood) link_error = replace_file(kept, m_original_text);
  if (link_error) {
    result.error = link_error;
    result.reason = "could not keep a copy of the original as " + kept.string() + ": " + reason_of(link_error);
    return false;
  }
  result.kept_original = kept;
  result.lines_not_understood = m_original_skipped;
  if (m_original == Original::Unreadable) result.unreadable_reason = m_original_error;
  m_original = Original::Kept;
  m_original_text.clear();
  return true;
}

// ---- typed access -------------------------------------------------------------------------------

Value Settings::read_persistent(Value::Kind kind, const std::string& section, const std::string& key,
                                const Value& fallback) const {
  auto text = read_raw(section, key);
  // A key or section that is missing gives the fallback. Otherwise read_as converts the text, with
  // the fallback passed along.
  if (!text) return fallback;
  return read_as(kind, *text, fallback);
}

bool Settings::write_persistent(const std::string& section, const std::string& key, const Value& value) {
  std::lock_guard lock(m_lock);
  store_locked();
  // None and bytes values are not stored; false reports that.
  if (value.is_none() || value.is_bytes()) return false;
  return write_raw_locked(section, key, written_form(value));
}

void Settings::write_persistent_dict(const std::string& section, const Entries& entries) {
  std::lock_guard lock(m_lock);
  store_locked();
  for (const auto& [key, value] : entries)
    if ((key.empty() || key.front() != '_') && !value.is_none() && !value.is_bytes())
      write_raw_locked(section, key, written_form(value));
}

void Settings::read_persistent_attributes(const std::string& section, Entries& attributes) const {
  std::lock_guard lock(m_lock);
  const SettingsSection* s = store_locked().find(section);
  if (!s) return;
  for (auto& [name, value] : attributes) {
    if (!name.empty() && name.front() == '_') continue;
    const std::string* text = s->find(name);
    if (!text) continue;
    // The current value's kind decides the conversion, and None reads as text. A failed conversion
    // leaves the attribute as it was.
    Value::Kind kind = value.is_none() ? Value::Kind::Text : value.kind();
    Value read = read_as(kind, *text, Value());
    if (!read.is_none()) value = std::move(read);
  }
}

Settings::Entries Settings::read_persistent_object(const std::string& section) const {
  std::lock_guard lock(m_lock);
  Entries out;
  const SettingsSection* s = store_locked().find(section);
  if (!s) return out;
  for (const auto& [key, text] : s->entries()) {
    // Text that parses as a literal becomes that value; any other text stays a string.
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
  std::lock_guard lock(m_lock);
  const SettingsSection* s = store_locked().find(section);
  if (!s) return into;
  for (const auto& [key, text] : s->entries()) {
    // Without suffix, key "x" in section "alias" becomes "alias/x". A name already in `into` gets
    // the new text in place.
    std::string name = suffix ? key : section + "/" + key;
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& e) { return e.first == name; });
    if (it != into.end()) it->second = text;
    else into.emplace_back(std::move(name), text);
  }
  return into;
}

Settings::SectionMap Settings::literal_dict() const {
  std::lock_guard lock(m_lock);
  SectionMap out;
  for (const auto& section : store_locked().sections()) {
    Entries entries;
    for (const auto& [key, text] : section.entries()) {
      auto literal = parse_literal(text);
      entries.emplace_back(key, literal ? std::move(*literal) : Value(text));
    }
    out.emplace_back(section.name(), std::move(entries));
  }
  return out;
}

void Settings::set_dict(const SectionMap& sections) {
  // The new store is built outside the lock and swapped in whole. Invalid names, keys and texts
  // are dropped.
  SettingsStore fresh;
  for (const auto& [name, entries] : sections) {
    if (!valid_section_name(name)) continue;
    SettingsSection& s = fresh.get_or_add(name);
    for (const auto& [key, value] : entries) {
      // Lower-cased like keys read from a file, so set_dict and reading agree.
      std::string k = to_lower(key);
      std::string text = written_form(value);
      if (valid_key(k) && valid_utf8(text)) s.set(k, std::move(text));
    }
  }
  std::lock_guard lock(m_lock);
  store_locked() = std::move(fresh);
}

bool Settings::clear_persistent(const std::string& section) {
  std::lock_guard lock(m_lock);
  return store_locked().erase(section);
}

bool Settings::delete_persistent(const std::string& section, const std::string& key) {
  std::lock_guard lock(m_lock);
  SettingsSection* s = store_locked().find(section);
  return s && s->erase(key);
}

void Settings::delete_all_persistent() {
  std::lock_guard lock(m_lock);
  store_locked().clear();
}

std::vector<std::string> Settings::sections() const {
  std::lock_guard lock(m_lock);
  std::vector<std::string> out;
  for (const auto& s : store_locked().sections()) out.push_back(s.name());
  return out;
}

std::vector<std::string> Settings::keylist(const std::string& section) const {
  std::lock_guard lock(m_lock);
  std::vector<std::string> out;
  if (const SettingsSection* s = store_locked().find(section))
    for (const auto& [key, text] : s->entries()) out.push_back(key);
  return out;
}

std::vector<std::string> Settings::derivable(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& s : sections())
    if (first_word(s) == name) out.push_back(s);
  return out;
}

std::vector<std::string> Settings::section_startswith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& s : sections())
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  return out;
}

std::vector<std::string> Settings::section_set() const {
  std::vector<std::string> out;
  for (const auto& s : sections()) {
    std::string w(first_word(s));
    // Each distinct first word once, in the order first seen.
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
  }
  return out;
}

bool Settings::contains(const std::string& section) const {
  std::lock_guard lock(m_lock);
  return store_locked().find(section) != nullptr;
}

std::optional<std::string> Settings::read_raw(const std::string& section, const std::string& key) const {
  std::lock_guard lock(m_lock);
  const SettingsSection* s = store_locked().find(section);
  if (!s) return std::nullopt;
  const std::string* text = s->find(key);
  if (!text) return std::nullopt;
  return *text;
}

bool Settings::write_raw(const std::string& section, const std::string& key, const std::string& text) {
  std::lock_guard lock(m_lock);
  return write_raw_locked(section, key, text);
}

bool Settings::write_raw_locked(const std::string& section, const std::string& key, const std::string& text) {
  SettingsStore& s = store_locked();
  // Only the key is lower-cased; the section name keeps its case.
  std::string k = to_lower(key);
  if (!valid_section_name(section) || !valid_key(k) || !valid_utf8(text)) return false;
  s.get_or_add(section).set(k, text);
  return true;
}

}  // namespace corvel
