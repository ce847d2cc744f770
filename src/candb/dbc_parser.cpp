// The DBC reader: statements of the public DBC format, read token by token. Unused sections are
// skipped statement by statement; anything that breaks the grammar fails with the line it is on.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "candb/database.h"
#include "candb/dbc_tokenizer.h"
#include "candb/errors.h"

namespace corvel::candb {

namespace {

using detail::Token;
using detail::TokenKind;

// Vector's tools keep signals that belong to no message in this pseudo message; it is no frame.
constexpr uint64_t independent_signals_id = 0xC0000000;
constexpr uint64_t extended_flag = 0x80000000;

// Statements this reader does not use; each runs to its ';'.
constexpr std::string_view skipped_statements[] = {
    "EV_",          "ENVVAR_DATA_", "SGTYPE_",   "SGTYPE_VAL_",     "BA_DEF_SGTYPE_", "BA_SGTYPE_",
    "SIG_TYPE_REF_", "SIG_GROUP_",  "SIGTYPE_VALTYPE_", "BA_DEF_REL_", "BA_REL_",  "BA_DEF_DEF_REL_",
    "BU_SG_REL_",   "BU_EV_REL_",   "BU_BO_REL_", "SG_MUL_VAL_",    "CAT_DEF_",       "CAT_",
    "FILTER",       "EV_DATA_"};

constexpr std::string_view statement_keywords[] = {
    "VERSION", "NS_", "BS_", "BU_", "BO_", "SG_", "BO_TX_BU_", "CM_", "BA_DEF_", "BA_DEF_DEF_",
    "BA_", "VAL_", "VAL_TABLE_", "SIG_VALTYPE_"};

bool is_keyword(std::string_view word) {
  return std::find(std::begin(statement_keywords), std::end(statement_keywords), word) != std::end(statement_keywords) ||
         std::find(std::begin(skipped_statements), std::end(skipped_statements), word) != std::end(skipped_statements);
}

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

class Parser {
public:
  Parser(std::string_view text, std::string_view source, uint32_t mask)
      : m_tokens(detail::tokenize_dbc(text, source)), m_source(source), m_mask(mask) {}

  Database run();

private:
  [[noreturn]] void fail(int line, std::string_view what) const {
    throw DbcError(fmt::format("{}:{}: {}", m_source, line, what));
  }
  static std::string describe(const Token& t) {
    switch (t.kind) {
      case TokenKind::end: return "end of file";
      case TokenKind::string: return t.value.size() > 40 ? "a string" : fmt::format("\"{}\"", t.value);
      default: return fmt::format("'{}'", t.text);
    }
  }
  const Token& peek(size_t k = 0) const { return m_tokens[std::min(m_pos + k, m_tokens.size() - 1)]; }
  const Token& next() {
    const Token& t = m_tokens[m_pos];
    if (m_pos + 1 < m_tokens.size()) ++m_pos;
    return t;
  }
  bool at_punct(char c) const { return peek().kind == TokenKind::punct && peek().text[0] == c; }
  void expect_punct(char c) {
    const Token& t = next();
    if (t.kind != TokenKind::punct || t.text[0] != c) fail(t.line, fmt::format("expected '{}', found {}", c, describe(t)));
  }
  std::string expect_identifier(std::string_view what) {
    const Token& t = next();
    if (t.kind != TokenKind::identifier) fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
    return std::string(t.text);
  }
  std::string expect_string(std::string_view what) {
    const Token& t = next();
    if (t.kind != TokenKind::string) fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
    return t.value;
  }
  const Token& expect_number_token(std::string_view what) {
    const Token& t = next();
    if (t.kind != TokenKind::number) fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
    return t;
  }
  uint64_t expect_unsigned(std::string_view what, uint64_t max) {
    const Token& t = expect_number_token(what);
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
    if (ec != std::errc() || p != t.text.data() + t.text.size() || v > max)
      fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
    return v;
  }
  int64_t integer_of(const Token& t, std::string_view what) const {
    std::string_view s = t.text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return v;
    const double d = number_of(t);  // "3.0" is written by some tools for integers
    if (d == std::floor(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
    fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
  }
  int64_t expect_integer(std::string_view what) { return integer_of(expect_number_token(what), what); }
  double number_of(const Token& t) const {
    std::string_view s = t.text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v))
      fail(t.line, fmt::format("invalid number {}", describe(t)));
    return v;
  }
  double expect_number(std::string_view what) { return number_of(expect_number_token(what)); }
  void skip_statement() {
    while (!(peek().kind == TokenKind::punct && peek().text[0] == ';')) {
      if (peek().kind == TokenKind::end) fail(peek().line, "expected ';', found end of file");
      next();
    }
    next();
  }

  // Message and signal references of CM_, BA_, VAL_, SIG_VALTYPE_ and BO_TX_BU_. Nullptr for
  // the independent-signals pseudo message, whose statements are dropped.
  PendingMessage* message_ref(const Token& at, uint64_t id) {
    auto it = m_by_id.find(id);
    if (it != m_by_id.end()) return &m_messages[it->second];
    if (id == independent_signals_id) return nullptr;
    fail(at.line, fmt::format("no message with identifier {}", id));
  }
  SignalSpec* signal_ref(const Token& at, PendingMessage* m, std::string_view name) {
    if (!m) return nullptr;
    for (auto& s : m->signals)
      if (s.name == name) return &s;
    fail(at.line, fmt::format("message {} has no signal {}", m->spec.name, name));
  }

  void parse_nodes();
  void parse_message(int line);
  void parse_signal(int line);
  void parse_comment();
  void parse_attribute_definition();
  void parse_attribute_default();
  void parse_attribute();
  void parse_value_descriptions();
  void parse_value_table();
  void parse_value_type();
  void parse_transmitters();
  void skip_symbol_list();
  ValueTable parse_value_pairs();
  AttributeValue attribute_value(const AttributeDefinition* def, std::string_view name);

  std::vector<Token> m_tokens;
  size_t m_pos = 0;
  std::string_view m_source;
  uint32_t m_mask;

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

Database Parser::run() {
  while (peek().kind != TokenKind::end) {
    const Token& t = next();
    if (t.kind != TokenKind::identifier) fail(t.line, fmt::format("expected a keyword, found {}", describe(t)));
    const std::string_view kw = t.text;
    const bool signal_line = kw == "SG_";
    if (!signal_line) m_in_message = false;
    if (kw == "VERSION") {
      m_version = expect_string("the version string");
    } else if (kw == "NS_") {
      expect_punct(':');
      skip_symbol_list();
    } else if (kw == "BS_") {
      expect_punct(':');
      const int line = t.line;  // bit timing, if any, on the same line; unused
      while (peek().kind != TokenKind::end && peek().line == line) next();
    } else if (kw == "BU_") {
      parse_nodes();
    } else if (kw == "BO_") {
      parse_message(t.line);
    } else if (signal_line) {
      if (!m_in_message) fail(t.line, "signal outside a message");
      parse_signal(t.line);
    } else if (kw == "BO_TX_BU_") {
      parse_transmitters();
    } else if (kw == "CM_") {
      parse_comment();
    } else if (kw == "BA_DEF_") {
      parse_attribute_definition();
    } else if (kw == "BA_DEF_DEF_") {
      parse_attribute_default();
    } else if (kw == "BA_") {
      parse_attribute();
    } else if (kw == "VAL_") {
      parse_value_descriptions();
    } else if (kw == "VAL_TABLE_") {
      parse_value_table();
    } else if (kw == "SIG_VALTYPE_") {
      parse_value_type();
    } else if (std::find(std::begin(skipped_statements), std::end(skipped_statements), kw) !=
               std::end(skipped_statements)) {
      skip_statement();
    } else {
      fail(t.line, fmt::format("unknown keyword '{}'", kw));
    }
  }

  std::vector<Message> messages;
  messages.reserve(m_messages.size());
  for (auto& pm : m_messages) {
    for (const auto& [name, def] : m_definitions) {
      if (!def.default_value) continue;
      if (def.object == ObjectKind::message) pm.spec.attributes.try_emplace(name, *def.default_value);
      if (def.object == ObjectKind::signal)
        for (auto& s : pm.signals) s.attributes.try_emplace(name, *def.default_value);
    }
    if (auto it = pm.spec.attributes.find("GenMsgCycleTime"); it != pm.spec.attributes.end()) {
      double ms = -1;
      if (auto* i = std::get_if<int64_t>(&it->second)) ms = static_cast<double>(*i);
      if (auto* d = std::get_if<double>(&it->second)) ms = std::round(*d);
      // A cycle time of 0 is the usual default for "not cyclic".
      if (ms > 0 && ms <= std::numeric_limits<int>::max()) pm.spec.cycle_time = static_cast<int>(ms);
    }
    if (auto it = pm.spec.attributes.find("VFrameFormat"); it != pm.spec.attributes.end())
      if (auto* label = std::get_if<std::string>(&it->second))
        if (label->find("Extended") != std::string::npos || label->find("J1939") != std::string::npos)
          pm.spec.is_extended = true;

    std::vector<Signal> signals;
    signals.reserve(pm.signals.size());
    for (size_t i = 0; i < pm.signals.size(); ++i) {
      try {
        signals.emplace_back(std::move(pm.signals[i]), pm.spec.length);
      } catch (const std::invalid_argument& e) {
        fail(pm.signal_lines[i], e.what());
      }
    }
    try {
      messages.emplace_back(std::move(pm.spec), std::move(signals));
    } catch (const std::invalid_argument& e) {
      fail(pm.line, e.what());
    }
  }
  if (auto conflict = Database::first_conflict(messages, m_mask))
    fail(m_messages[conflict->second].line,
         fmt::format("messages {} and {} have the same identifier under the mask 0x{:X}",
                     messages[conflict->first].name(), messages[conflict->second].name(), m_mask));
  for (const auto& m : messages)
    for (const auto& sender : m.senders())
      if (std::none_of(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.name == sender; }))
        m_nodes.push_back(Node{sender, {}});  // senders named only in BO_ lines are nodes too
  return Database(std::move(m_version), std::move(m_nodes), std::move(messages), m_mask,
                  std::move(m_network_attributes), std::move(m_network_comment));
}

// NS_ lists the optional keywords a file may use, one per line; the list ends where a line holds
// more than a lone identifier (the next statement, usually "BS_:").
void Parser::skip_symbol_list() {
  while (peek().kind == TokenKind::identifier && peek(1).line > peek().line) next();
}

// The node list runs to the next statement; some tools wrap it over several lines.
void Parser::parse_nodes() {
  expect_punct(':');
  while (peek().kind == TokenKind::identifier && !is_keyword(peek().text)) {
    const std::string name(next().text);
    if (std::none_of(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.name == name; }))
      m_nodes.push_back(Node{name, {}});
  }
}

void Parser::parse_message(int line) {
  const Token& id_token = peek();
  const uint64_t raw_id = expect_unsigned("a message identifier", 0xFFFFFFFF);
  const std::string name = expect_identifier("a message name");
  expect_punct(':');
  const Token& length_token = peek();
  const unsigned length = static_cast<unsigned>(expect_unsigned("the message length", 64));
  // Some files leave the sender out; the next line then starts with SG_.
  std::string sender = "Vector__XXX";
  if (peek().kind == TokenKind::identifier && peek().line == length_token.line) sender = next().text;
  m_in_message = true;
  m_dropping_message = raw_id == independent_signals_id;
  if (m_dropping_message) return;
  if ((raw_id & ~extended_flag) > 0x1FFFFFFF) fail(id_token.line, fmt::format("invalid message identifier {}", raw_id));
  if (auto it = m_by_id.find(raw_id); it != m_by_id.end())
    fail(line, fmt::format("message identifier {} is already used by {}", raw_id, m_messages[it->second].spec.name));
  for (const auto& m : m_messages)
    if (m.spec.name == name) fail(line, fmt::format("two messages are named {}", name));
  PendingMessage pm;
  pm.line = line;
  pm.spec.name = name;
  pm.spec.frame_id = static_cast<uint32_t>(raw_id & ~extended_flag);
  pm.spec.is_extended = (raw_id & extended_flag) != 0;
  pm.spec.length = length;
  if (sender != "Vector__XXX") pm.spec.senders.push_back(sender);
  m_by_id.emplace(raw_id, m_messages.size());
  m_messages.push_back(std::move(pm));
}

void Parser::parse_signal(int line) {
  SignalSpec s;
  s.name = expect_identifier("a signal name");
  if (peek().kind == TokenKind::identifier) {  // multiplex indicator: M, mNN or mNNM
    const Token& t = next();
    std::string_view ind = t.text;
    if (ind == "M") {
      s.is_multiplexer = true;
    } else if (ind.size() >= 2 && ind[0] == 'm') {
      std::string_view digits = ind.substr(1);
      if (digits.back() == 'M') digits.remove_suffix(1);  // extended multiplexing: read as multiplexed
      int64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
        fail(t.line, fmt::format("invalid multiplex indicator '{}'", ind));
      s.multiplexer_value = v;
    } else {
      fail(t.line, fmt::format("invalid multiplex indicator '{}'", ind));
    }
  }
  expect_punct(':');
  s.start_bit = static_cast<unsigned>(expect_unsigned("the start bit", 511));
  expect_punct('|');
  s.length = static_cast<unsigned>(expect_unsigned("the signal length", 64));
  expect_punct('@');
  const uint64_t order = expect_unsigned("the byte order (0 or 1)", 1);
  s.byte_order = order == 1 ? ByteOrder::little_endian : ByteOrder::big_endian;
  const Token& sign = next();
  if (sign.kind != TokenKind::punct || (sign.text[0] != '+' && sign.text[0] != '-'))
    fail(sign.line, fmt::format("expected '+' or '-', found {}", describe(sign)));
  s.is_signed = sign.text[0] == '-';
  expect_punct('(');
  s.factor = expect_number("the factor");
  expect_punct(',');
  s.offset = expect_number("the offset");
  expect_punct(')');
  expect_punct('[');
  s.minimum = expect_number("the minimum");
  expect_punct('|');
  s.maximum = expect_number("the maximum");
  expect_punct(']');
  const Token& unit = peek();
  s.unit = expect_string("the unit");
  int last_line = unit.line;
  for (;;) {  // receivers: names separated by commas (or blanks) on the signal's line
    if (at_punct(',')) {
      last_line = next().line;
      continue;
    }
    if (peek().kind != TokenKind::identifier || peek().line != last_line) break;
    std::string receiver(next().text);
    if (receiver != "Vector__XXX") s.receivers.push_back(std::move(receiver));
  }
  if (m_dropping_message) return;
  auto& pm = m_messages.back();
  for (const auto& other : pm.signals)
    if (other.name == s.name) fail(line, fmt::format("message {} has two signals named {}", pm.spec.name, s.name));
  pm.signals.push_back(std::move(s));
  pm.signal_lines.push_back(line);
}

void Parser::parse_transmitters() {
  const Token& at = peek();
  PendingMessage* m = message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF));
  expect_punct(':');
  while (!at_punct(';')) {
    if (at_punct(',')) {
      next();
      continue;
    }
    std::string node = expect_identifier("a node name");
    if (m && std::find(m->spec.senders.begin(), m->spec.senders.end(), node) == m->spec.senders.end())
      m->spec.senders.push_back(std::move(node));
  }
  next();
}

void Parser::parse_comment() {
  if (peek().kind == TokenKind::string) {
    m_network_comment = next().value;
    expect_punct(';');
    return;
  }
  const Token& kind = next();
  const std::string_view k = kind.text;
  if (kind.kind == TokenKind::identifier && k == "BU_") {
    const Token& at = peek();
    const std::string name = expect_identifier("a node name");
    std::string text = expect_string("the comment");
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.name == name; });
    if (it == m_nodes.end()) fail(at.line, fmt::format("no node named {}", name));
    it->comment = std::move(text);
  } else if (kind.kind == TokenKind::identifier && k == "BO_") {
    const Token& at = peek();
    PendingMessage* m = message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF));
    std::string text = expect_string("the comment");
    if (m) m->spec.comment = std::move(text);
  } else if (kind.kind == TokenKind::identifier && k == "SG_") {
    const Token& at = peek();
    PendingMessage* m = message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF));
    const std::string name = expect_identifier("a signal name");
    std::string text = expect_string("the comment");
    if (SignalSpec* s = signal_ref(at, m, name)) s->comment = std::move(text);
  } else if (kind.kind == TokenKind::identifier && k == "EV_") {
    expect_identifier("an environment variable name");
    expect_string("the comment");
  } else {
    fail(kind.line, fmt::format("expected a comment target, found {}", describe(kind)));
  }
  expect_punct(';');
}

void Parser::parse_attribute_definition() {
  AttributeDefinition def;
  if (peek().kind == TokenKind::identifier) {
    const Token& t = next();
    if (t.text == "BU_") def.object = ObjectKind::node;
    else if (t.text == "BO_") def.object = ObjectKind::message;
    else if (t.text == "SG_") def.object = ObjectKind::signal;
    else if (t.text == "EV_") def.object = ObjectKind::env;
    else fail(t.line, fmt::format("expected an object type, found {}", describe(t)));
  }
  const std::string name = expect_string("the attribute name");
  const Token& type = peek();
  def.type = expect_identifier("the attribute type");
  if (def.type == "ENUM") {
    while (!at_punct(';')) {
      if (at_punct(',')) {
        next();
        continue;
      }
      def.labels.push_back(expect_string("an enumeration label"));
    }
    next();
  } else if (def.type == "INT" || def.type == "HEX" || def.type == "FLOAT") {
    expect_number("the minimum");
    expect_number("the maximum");
    expect_punct(';');
  } else if (def.type == "STRING") {
    expect_punct(';');
  } else {
    fail(type.line, fmt::format("unknown attribute type '{}'", def.type));
  }
  m_definitions[name] = std::move(def);
}

AttributeValue Parser::attribute_value(const AttributeDefinition* def, std::string_view name) {
  const Token& t = next();
  if (t.kind != TokenKind::number && t.kind != TokenKind::string)
    fail(t.line, fmt::format("expected the value of attribute {}, found {}", name, describe(t)));
  if (!def) {  // not defined: keep what the file wrote
    if (t.kind == TokenKind::string) return t.value;
    if (t.text.find_first_of(".eE") == std::string_view::npos) return integer_of(t, "an integer");
    return number_of(t);
  }
  if (def->type == "STRING") {
    if (t.kind != TokenKind::string) fail(t.line, fmt::format("attribute {} needs a string value", name));
    return t.value;
  }
  if (def->type == "ENUM") {
    if (t.kind == TokenKind::string) return t.value;
    const int64_t index = integer_of(t, "an enumeration index");
    if (index < 0 || static_cast<size_t>(index) >= def->labels.size())
      fail(t.line, fmt::format("attribute {} has no value {}", name, index));
    return def->labels[static_cast<size_t>(index)];
  }
  if (t.kind != TokenKind::number) fail(t.line, fmt::format("attribute {} needs a number", name));
  if (def->type == "FLOAT") return number_of(t);
  return integer_of(t, "an integer");
}

void Parser::parse_attribute_default() {
  const std::string name = expect_string("the attribute name");
  auto it = m_definitions.find(name);
  AttributeValue value = attribute_value(it == m_definitions.end() ? nullptr : &it->second, name);
  if (it != m_definitions.end()) it->second.default_value = std::move(value);
  expect_punct(';');
}

void Parser::parse_attribute() {
  const std::string name = expect_string("the attribute name");
  auto it = m_definitions.find(name);
  const AttributeDefinition* def = it == m_definitions.end() ? nullptr : &it->second;
  AttributeMap* target = &m_network_attributes;
  AttributeMap dropped;
  if (peek().kind == TokenKind::identifier) {
    const Token& kind = next();
    const Token& at = peek();
    if (kind.text == "BU_") {
      expect_identifier("a node name");
      target = &dropped;
    } else if (kind.text == "EV_") {
      expect_identifier("an environment variable name");
      target = &dropped;
    } else if (kind.text == "BO_") {
      PendingMessage* m = message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF));
      target = m ? &m->spec.attributes : &dropped;
    } else if (kind.text == "SG_") {
      PendingMessage* m = message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF));
      SignalSpec* s = signal_ref(at, m, expect_identifier("a signal name"));
      target = s ? &s->attributes : &dropped;
    } else {
      fail(kind.line, fmt::format("expected an object type, found {}", describe(kind)));
    }
  }
  (*target)[name] = attribute_value(def, name);
  expect_punct(';');
}

ValueTable Parser::parse_value_pairs() {
  ValueTable table;
  while (!at_punct(';')) {
    const int64_t raw = expect_integer("a raw value");
    table[raw] = expect_string("a value label");
  }
  next();
  return table;
}

void Parser::parse_value_descriptions() {
  if (peek().kind != TokenKind::number) {  // value descriptions of an environment variable
    skip_statement();
    return;
  }
  const Token& at = peek();
  PendingMessage* m = message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF));
  SignalSpec* s = signal_ref(at, m, expect_identifier("a signal name"));
  ValueTable table = parse_value_pairs();
  if (s) s->value_table = std::move(table);
}

void Parser::parse_value_table() {
  expect_identifier("a value table name");
  parse_value_pairs();  // named tables are only templates; VAL_ gives each signal its own
}

void Parser::parse_value_type() {
  const Token& at = peek();
  PendingMessage* m = message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF));
  SignalSpec* s = signal_ref(at, m, expect_identifier("a signal name"));
  if (at_punct(':')) next();
  const uint64_t type = expect_unsigned("a value type (0, 1 or 2)", 2);
  if (s) s->value_type = type == 1 ? ValueType::float32 : type == 2 ? ValueType::float64 : ValueType::integer;
  expect_punct(';');
}

}  // namespace

Database parse_dbc(std::string_view text, std::string_view source_name, uint32_t frame_id_mask) {
  return Parser(text, source_name, frame_id_mask).run();
}

}  // namespace corvel::candb
