#pragma once
// A loaded CAN database: its nodes and messages, looked up by name or by frame identifier under
// the mask given at load time (the H-bridge module uses 0xFFFF00, so that a message is found by
// its J1939 PDU format and PDU specific bytes whatever the priority and source address).
// Immutable once built; share it freely between threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "candb/dbc_warning.h"
#include "candb/message.h"

namespace corvel::candb {

inline constexpr uint32_t full_frame_id_mask = 0xFFFFFFFF;

struct Node {
  std::string name;
  std::string comment;
};

class Database {
public:
  // Throws std::invalid_argument when two messages share a name or their identifiers are equal
  // under the mask (`first_conflict`).
  Database(std::string version, std::vector<Node> nodes, std::vector<Message> messages,
           uint32_t frame_id_mask = full_frame_id_mask, AttributeMap attributes = {},
           std::string comment = {}, std::vector<DbcWarning> warnings = {});

  const std::string& version() const { return m_version; }
  const std::vector<Node>& nodes() const { return m_nodes; }
  const std::vector<Message>& messages() const { return m_messages; }
  uint32_t frame_id_mask() const { return m_mask; }
  const AttributeMap& attributes() const { return m_attributes; }
  const std::string& comment() const { return m_comment; }
  // What a lenient load skipped or read with a guess, in file order (empty for a clean file).
  const std::vector<DbcWarning>& warnings() const { return m_warnings; }

  const Message* find_message(std::string_view name) const;
  const Message& message(std::string_view name) const;  // throws LookupError
  // The message whose identifier equals `frame_id` under the mask, or nullptr.
  const Message* find_message_by_id(uint32_t frame_id) const {
    auto it = m_by_id.find(frame_id & m_mask);
    return it == m_by_id.end() ? nullptr : &m_messages[it->second];
  }
  const Message& message_by_id(uint32_t frame_id) const;  // throws LookupError

  // Indices (first, second) of the first two messages with equal names or equal masked
  // identifiers, or nothing.
  static std::optional<std::pair<size_t, size_t>> first_conflict(const std::vector<Message>& messages,
                                                                  uint32_t frame_id_mask);

private:
  std::string m_version;
  std::vector<Node> m_nodes;
  std::vector<Message> m_messages;
  uint32_t m_mask;
  AttributeMap m_attributes;
  std::string m_comment;
  std::vector<DbcWarning> m_warnings;
  std::map<std::string, size_t, std::less<>> m_by_name;
  std::unordered_map<uint32_t, size_t> m_by_id;           // masked identifier → index
};

// Reads a DBC file. Throws DbcError "<path>: ..." when the file cannot be read and
// "<path>:<line>: ..." when it is malformed; nothing is returned in that case.
//
// A lenient load (the default, for files users bring) reads what real files hold although the
// format does not allow it, and skips what it cannot use, recording and logging a warning for each
// (`Database::warnings`, `log_dbc_warning`): statements it does not know; comments, attributes,
// value descriptions and value types of missing messages, signals or nodes; signals with an
// impossible layout or multiplex indicator; attribute values outside their definition. It reads
// with a warning: names that start with a digit, standard identifiers above 0x7FF (as extended),
// a comment or attribute without its ';', signals that reach past their message's length (kept,
// decoded only from frames long enough for them). It still fails where the data would be wrong or
// ambiguous: broken syntax in a message or signal line, invalid or repeated identifiers, repeated
// message names, several multiplexer signals in one message. A strict load makes every warning an
// error, with the same text up to the ';'.
Database load_dbc_file(const std::filesystem::path& path, uint32_t frame_id_mask = full_frame_id_mask,
                       DbcMode mode = DbcMode::lenient);

// Parses DBC text; `source_name` stands for the file in error and warning texts.
Database parse_dbc(std::string_view text, std::string_view source_name,
                   uint32_t frame_id_mask = full_frame_id_mask, DbcMode mode = DbcMode::lenient);

}  // namespace corvel::candb
