#pragma once
// SettingsStore: the ordered two-level map behind the settings — section names to keys to texts,
// both in insertion order, with hashed look-ups. It holds written forms only and knows nothing of
// files or locks (Settings adds both).
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvel {

class SettingsSection {
public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  explicit SettingsSection(std::string name) : m_name(std::move(name)) {}
  const std::string& name() const { return m_name; }
  const Entries& entries() const { return m_entries; }
  bool empty() const { return m_entries.empty(); }

  const std::string* find(const std::string& key) const;
  // An existing key keeps its position.
  void set(const std::string& key, std::string text);
  bool erase(const std::string& key);

private:
  std::string m_name;
  Entries m_entries;
  std::unordered_map<std::string, size_t> m_index;
};

class SettingsStore {
public:
  const std::vector<SettingsSection>& sections() const { return m_sections; }
  std::vector<SettingsSection>& sections() { return m_sections; }

  const SettingsSection* find(const std::string& name) const;
  SettingsSection* find(const std::string& name);
  SettingsSection& get_or_add(const std::string& name);
  bool erase(const std::string& name);
  void clear() { *this = SettingsStore(); }

  // Every key of `other` replaces or joins the section of the same name here.
  void merge(const SettingsStore& other);

private:
  std::vector<SettingsSection> m_sections;
  std::unordered_map<std::string, size_t> m_index;
};

}  // namespace corvel
