/*
 * Builds and queries a CAN database. The constructor rejects message lists with a repeated name or
 * masked identifier, then indexes the messages by name and by masked identifier. Lookups return
 * pointers or references into the message vector. load_dbc_file reads a whole file and hands the
 * text to parse_dbc.
 */
#include "candb/database.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "candb/errors.h"

namespace corvel::candb {

Database::Database(std::string version, std::vector<Node> nodes, std::vector<Message> messages,
                   uint32_t frame_id_mask, AttributeMap attributes, std::string comment,
                   std::vector<DbcWarning> warnings)
    : m_version(std::move(version)),
      m_nodes(std::move(nodes)),
      m_messages(std::move(messages)),
      m_mask(frame_id_mask),
      m_attributes(std::move(attributes)),
      m_comment(std::move(comment)),
      m_warnings(std::move(warnings)) {
  // Checked before the indexes are built, so every emplace below inserts. Example: with mask
  // 0xFFFF00, 0x18FEF100 and 0x0CFEF1FE both give 0xFEF100 and conflict.
  if (auto conflict = first_conflict(m_messages, m_mask)) {
    const auto& a = m_messages[conflict->first];
    const auto& b = m_messages[conflict->second];
    // Equal names tell a name clash from an identifier clash for the error text.
    if (a.name() == b.name()) throw std::invalid_argument(fmt::format("two messages are named {}", a.name()));
    throw std::invalid_argument(fmt::format("messages {} and {} have the same identifier under the mask 0x{:X}",
                                            a.name(), b.name(), m_mask));
  }
  for (size_t i = 0; i < m_messages.size(); ++i) {
    m_by_name.emplace(m_messages[i].name(), i);
    m_by_id.emplace(m_messages[i].frame_id() & m_mask, i);
  }
}

std::optional<std::pair<size_t, size_t>> Database::first_conflict(const std::vector<Message>& messages,
                                                                   uint32_t frame_id_mask) {
  // The string_view keys point into the messages' names and only need to live for this call.
  std::unordered_map<std::string_view, size_t> names;
  std::unordered_map<uint32_t, size_t> ids;
  for (size_t i = 0; i < messages.size(); ++i) {
    // For each message the name is checked before the identifier, so a pair equal in both is
    // reported as a name clash.
    if (auto [it, fresh] = names.emplace(messages[i].name(), i); !fresh) return std::pair{it->second, i};
    if (auto [it, fresh] = ids.emplace(messages[i].frame_id() & frame_id_mask, i); !fresh)
      return std::pair{it->second, i};
  }
  return std::nullopt;
}

const Message* Database::find_message(std::string_view name) const {
  auto it = m_by_name.find(name);
  return it == m_by_name.end() ? nullptr : &m_messages[it->second];
}

const Message& Database::message(std::string_view name) const {
  if (const Message* m = find_message(name)) return *m;
  throw LookupError(fmt::format("no message named {}", name));
}

const Message& Database::message_by_id(uint32_t frame_id) const {
  if (const Message* m = find_message_by_id(frame_id)) return *m;
  throw LookupError(fmt::format("no message with identifier 0x{:X} under the mask 0x{:X}", frame_id, m_mask));
}

Database load_dbc_file(const std::filesystem::path& path, uint32_t frame_id_mask, DbcMode mode) {
  std::ifstream in(path, std::ios::binary);
  // errno from the failed open supplies the reason in the text.
  if (!in) throw DbcError(fmt::format("{}: cannot open: {}", path.string(), std::strerror(errno)));
  std::ostringstream text;
  // The whole file is read into memory; binary mode keeps its bytes unchanged for the parser.
  text << in.rdbuf();
  if (in.bad()) throw DbcError(fmt::format("{}: cannot read: {}", path.string(), std::strerror(errno)));
  // The path's text names the file in parse errors and warnings.
  return parse_dbc(text.view(), path.string(), frame_id_mask, mode);
}

}  // namespace corvel::candb
