#pragma once
// The DBC reader's statement parser, internal to the library: `parse_dbc` runs it once over one
// text. Statements are read token by token; `tolerate` is where a lenient load records a warning
// and a strict one fails, so both modes share every rule.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candb/database.h"
#include "candb/dbc_tokenizer.h"

namespace corvel::candb::detail {

enum class ObjectKind { network, node, message, signal, env };

struct AttributeDefinition {
  ObjectKind object = ObjectKind::network;
  std::string type;  // INT, HEX, FLOAT, STRING or ENUM
  std::vector<std::string> labels;
  std::optional<AttributeValue> default_value;
};

struct PendingMessage {
  MessageSpec spec;
  int line = 0;
  std::vector<SignalSpec> signals;
  std::vector<int> signal_lines;
};

class DbcParser {
 public:
  DbcParser(std::string_view text, std::string_view source, uint32_t mask, DbcMode mode);

  Database run();

 private:
  [[noreturn]] void fail(int line, std::string_view what) const;
  // A recoverable oddity: a warning "<problem>; <action>" when lenient, DbcError "<problem>" when
  // strict.
  void tolerate(int line, std::string_view problem, std::string_view action);
  static std::string describe(const Token& t);

  const Token& peek(size_t k = 0) const {
    return m_tokens[std::min(m_pos + k, m_tokens.size() - 1)];
  }
  const Token& next() {
    const Token& t = m_tokens[m_pos];
    if (m_pos + 1 < m_tokens.size()) ++m_pos;
    return t;
  }
  bool at_punct(char c) const { return peek().kind == TokenKind::punct && peek().text[0] == c; }
  // The first token of a statement: a keyword at the start of its line.
  bool at_statement_start() const;
  void expect_punct(char c);
  // The ';' that ends a statement; lenient loads accept its absence before the next statement.
  void end_statement(std::string_view what);
  std::string expect_identifier(std::string_view what);
  std::string expect_string(std::string_view what);
  const Token& expect_number_token(std::string_view what);
  uint64_t expect_unsigned(std::string_view what, uint64_t max);
  int64_t integer_of(const Token& t, std::string_view what) const;
  int64_t expect_integer(std::string_view what) {
    return integer_of(expect_number_token(what), what);
  }
  double number_of(const Token& t) const;
  double expect_number(std::string_view what) { return number_of(expect_number_token(what)); }
  void skip_statement();
  // Skips a statement this reader does not know: to its ';' or to the next statement.
  void skip_unknown_statement();
  void skip_symbol_list();

  // Message and signal references of CM_, BA_, VAL_, SIG_VALTYPE_ and BO_TX_BU_. Nullptr for
  // the independent-signals pseudo message (dropped silently) and for a missing message or
  // signal (dropped with a warning naming `statement`).
  PendingMessage* message_ref(const Token& at, uint64_t id, std::string_view statement);
  SignalSpec* signal_ref(const Token& at, PendingMessage* m, std::string_view name,
                         std::string_view statement);

  void parse_nodes();
  void parse_message(int line);
  void parse_signal(int line);
  bool read_multiplex_indicator(SignalSpec& s);
  void parse_comment(int line);
  void parse_attribute_definition();
  void parse_attribute_default();
  void parse_attribute(int line);
  void parse_value_descriptions();
  void parse_value_table();
  void parse_value_type();
  void parse_transmitters();
  ValueTable parse_value_pairs();
  std::optional<AttributeValue> attribute_value(const AttributeDefinition* def,
                                                std::string_view name);
  std::vector<Message> build_messages();

  std::vector<Token> m_tokens;
  size_t m_pos = 0;
  std::string_view m_source;
  uint32_t m_mask;
  DbcMode m_mode;
  std::vector<DbcWarning> m_warnings;

  std::string m_version;
  std::vector<Node> m_nodes;
  std::vector<PendingMessage> m_messages;
  std::map<uint64_t, size_t> m_by_id;  // identifier as written (with the extended flag) → index
  bool m_in_message = false;           // SG_ lines belong to the last BO_
  bool m_dropping_message = false;     // the last BO_ was the independent-signals pseudo message
  std::map<std::string, AttributeDefinition, std::less<>> m_definitions;
  AttributeMap m_network_attributes;
  std::string m_network_comment;
};

}  // namespace corvel::candb::detail
