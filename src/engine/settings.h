#pragma once
// Settings: the store of every persistent setting and its profile file.
//
// THE THREAD RULE FOR COMMANDS AND SETTINGS. Command lines run on the thread that issues them: the
// console loop's (main) thread, the "Scheduler" thread for timers, the GUI thread once it runs.
// Any of them may read and change settings at any time, so:
//   - every operation of this store is atomic under its one lock (m_lock); writing the file takes
//     a snapshot under that lock and writes it outside, with m_write_lock keeping the writes of
//     the file in the order their snapshots were taken;
//   - every attribute operation of a context is atomic under the context's own lock;
//   - neither lock is held while calling out, so the two never nest the wrong way round;
//   - a sequence (flush: every attribute into the store, then the file) is not one transaction: a
//     value set meanwhile reaches this save or the next, whole, never torn.
// Blocking work a command starts (connection retries, programming) goes to a registered thread
// (Engine::threaded), never the caller's; the hop to the main thread is Engine::call_in_main_thread.
//
// The store maps section names (context paths: '/', 'j1939/0', …) to keys and texts, both kept in
// insertion order (settings_store.h). Values are stored in their written form (literal.h) and
// converted back by the kind the reader asks for. The file format is profile_format.h; writing
// replaces the file atomically (file_replace.h). Reading merges the file into the store. The keys
// of a DEFAULT section fill every other section that lacks them; DEFAULT itself is never stored.
//
// Keys are stored and written in ASCII lower case (lookups are exact, so a setting named with
// capitals is not found again under its own name after a restart). A section name or key that
// could not come back from the file unchanged (empty, holding a line break or invalid UTF-8, a
// key with "=" or ":", with blanks at either end or starting with "#", ";" or "[", the section
// name DEFAULT) is refused rather than written as something else.
//
// Nothing a user wrote is destroyed silently: when the profile read at construction held lines
// that were not understood (they are skipped, the rest is read) or could not be read at all, the
// first save of the profile keeps the original beside it as "<profile>.bad-<date>-<time>" and
// says so in its result; a save that cannot keep it fails instead. Stale temporary files of
// earlier, interrupted saves are removed by the next save (file_replace.h).
//
// After destroy() (final shutdown) every use throws SettingsDestroyed.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/value.h"

namespace corvel {

class SettingsStore;

// The outcome of writing the store to a file; true when the file was written.
struct SettingsWrite {
  std::filesystem::path file;
  std::error_code error;  // none when written
  std::string reason;     // why not, for users ("Permission denied", …)
  // Set on the first save of a profile whose original was not fully understood: where the
  // original is kept, and what was wrong with it.
  std::filesystem::path kept_original;
  std::size_t lines_not_understood = 0;
  std::string unreadable_reason;  // the original could not be read at all (why)
  explicit operator bool() const { return !error; }
};

class Settings {
public:
  using Entries = std::vector<std::pair<std::string, Value>>;
  using TextEntries = std::vector<std::pair<std::string, std::string>>;
  using SectionMap = std::vector<std::pair<std::string, Entries>>;

  // The path is made absolute and its folder made (with parents) when missing; unless `ignore`,
  // the file is read.
  Settings(std::filesystem::path file, bool ignore);
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  const std::filesystem::path& file() const { return m_file; }
  bool contains(const std::string& section) const;

  // Merge a file into the store (the profile file, or another one for an import): every line
  // understood is read, the others are skipped. True when the file was read; false when it was
  // missing or unreadable.
  bool read_configuration();
  bool read_configuration(const std::filesystem::path& file);
  // Merge profile text; what read_configuration does after reading the file.
  bool read_configuration_text(std::string_view text);

  // Write the whole store, replacing the file atomically; on any failure, including a missing
  // folder, the result says why and the old file is untouched.
  SettingsWrite write_configuration();
  SettingsWrite write_configuration(const std::filesystem::path& file);
  // Whether the store differs from what was last read from or written to the profile file.
  bool unsaved_changes() const;
  // The file text write_configuration writes.
  std::string configuration_text() const;

  // The stored text read as `kind` (literal.h: read_as); the fallback when the section or key is
  // missing or the text is not of that kind.
  Value read_persistent(Value::Kind kind, const std::string& section, const std::string& key,
                        const Value& fallback = {}) const;
  // Stores the written form under the lower-cased key, creating the section. False (nothing
  // stored) for none and bytes values, refused names (see above) and texts that are not UTF-8.
  bool write_persistent(const std::string& section, const std::string& key, const Value& value);
  // write_persistent of every entry whose key does not start with "_"; unstorable ones are skipped.
  void write_persistent_dict(const std::string& section, const Entries& entries);
  // The same over an object's attributes.
  void write_persistent_attributes(const std::string& section, const Entries& attributes) {
    write_persistent_dict(section, attributes);
  }
  // For every public attribute (name not starting with "_"), read the key of the same name by the
  // kind of its current value (text for none) and set it when the key exists and converts.
  void read_persistent_attributes(const std::string& section, Entries& attributes) const;
  // Every key of the section, each read with the literal reader, as text when not a literal.
  Entries read_persistent_object(const std::string& section) const;
  // Every key of the section as text, named "<section>/<key>", or "<key>" with `suffix`.
  TextEntries read_persistent_string_dict(const std::string& section, bool suffix = false) const;
  // The same, added to (or replacing entries of) an existing map; returns it.
  TextEntries& read_persistent_string_dict(const std::string& section, TextEntries& into,
                                           bool suffix = false) const;

  // The whole store with every value through the literal reader.
  SectionMap literal_dict() const;
  // Replace the whole store; every value stored in its written form (None as "None"). Entries with
  // refused names are skipped.
  void set_dict(const SectionMap& sections);

  bool clear_persistent(const std::string& section);  // false when there was no such section
  bool delete_persistent(const std::string& section, const std::string& key);  // false when absent
  void delete_all_persistent();

  std::vector<std::string> sections() const;
  std::vector<std::string> keylist(const std::string& section) const;
  // Sections whose name up to the first blank equals `name`.
  std::vector<std::string> derivable(const std::string& name) const;
  std::vector<std::string> section_startswith(const std::string& prefix) const;
  // Distinct first words of the section names, in store order.
  std::vector<std::string> section_set() const;

  // Raw texts, without conversion.
  std::optional<std::string> read_raw(const std::string& section, const std::string& key) const;
  bool write_raw(const std::string& section, const std::string& key, const std::string& text);

  // Discard the store (final shutdown); false when it was already discarded.
  bool destroy();
  bool destroyed() const;

  // Whether a name can be a section name or key (see above). Keys are checked after lower-casing.
  static bool valid_section_name(std::string_view name);
  static bool valid_key(std::string_view key);

private:
  // Expect m_lock held; throw SettingsDestroyed after destroy().
  SettingsStore& store_locked();
  const SettingsStore& store_locked() const;
  bool write_raw_locked(const std::string& section, const std::string& key, const std::string& text);
  // The construction's read of the profile, noting what of it did not reach the store.
  void read_profile_at_start();
  // Merges profile text into the store; the number of its lines that were not understood.
  std::size_t merge_profile_text(std::string_view text);
  // Expects m_write_lock held. Keeps the not fully understood original of the profile beside it,
  // once; false (with the reason in `result`) when it could not be kept.
  bool keep_original_locked(SettingsWrite& result);

  enum class Original { Understood, NotUnderstood, Unreadable, Kept };

  std::filesystem::path m_file;  // fixed at construction
  mutable std::mutex m_lock;     // guards m_store and m_saved_text
  std::unique_ptr<SettingsStore> m_store;
  std::string m_saved_text;  // the store as last read from or written to the profile file
  mutable std::mutex m_write_lock;  // one file write at a time, in snapshot order; guards the four below
  Original m_original = Original::Understood;
  std::size_t m_original_skipped = 0;
  std::string m_original_text;   // what was read, for when the original cannot be linked
  std::string m_original_error;  // why it could not be read
};

}  // namespace corvel
