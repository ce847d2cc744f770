/*
 * Sections, and the keys of each section, are held twice: in a vector that keeps insertion order,
 * and in a hash map from name to vector position for look-ups. A new name is appended and an
 * existing one overwritten in place. Erasing shifts later entries down, so the whole map is
 * rebuilt from the vector. merge goes through get_or_add and set, so keys already here keep their
 * places and new ones follow.
 */
#include "engine/settings_store.h"

namespace corvel {

const std::string* SettingsSection::find(const std::string& key) const {
  auto it = m_index.find(key);
  // The pointer points into the vector, so a later set that appends, or any erase, can move or
  // drop it.
  return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

void SettingsSection::set(const std::string& key, std::string text) {
  auto [it, added] = m_index.try_emplace(key, m_entries.size());
  if (added) m_entries.emplace_back(key, std::move(text));
  else m_entries[it->second].second = std::move(text);
}

bool SettingsSection::erase(const std::string& key) {
  auto it = m_index.find(key);
  if (it == m_index.end()) return false;
  m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(it->second));
  m_index.clear();
  for (size_t i = 0; i < m_entries.size(); ++i) m_index.emplace(m_entries[i].first, i);
  return true;
}

const SettingsSection* SettingsStore::find(const std::string& name) const {
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : &m_sections[it->second];
}

SettingsSection* SettingsStore::find(const std::string& name) {
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : &m_sections[it->second];
}

SettingsSection& SettingsStore::get_or_add(const std::string& name) {
  auto [it, added] = m_index.try_emplace(name, m_sections.size());
  if (added) m_sections.emplace_back(name);
  return m_sections[it->second];
}

bool SettingsStore::erase(const std::string& name) {
  auto it = m_index.find(name);
  if (it == m_index.end()) return false;
  m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(it->second));
  m_index.clear();
  for (size_t i = 0; i < m_sections.size(); ++i) m_index.emplace(m_sections[i].name(), i);
  return true;
}

void SettingsStore::merge(const SettingsStore& other) {
  for (const auto& section : other.sections()) {
    SettingsSection& into = get_or_add(section.name());
    for (const auto& [key, text] : section.entries()) into.set(key, text);
  }
}

}  // namespace corvel
