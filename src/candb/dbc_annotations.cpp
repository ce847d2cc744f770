// The DBC statements that annotate messages, signals and nodes: comments, attribute definitions,
// defaults and values, value descriptions and tables, value types and extra transmitters. An
// annotation of something the file does not define is skipped with a warning.
#include <fmt/format.h>

#include <algorithm>

#include "candb/dbc_parser.h"
#include "candb/errors.h"

namespace corvel::candb::detail {

// Reads "BO_TX_BU_ <id> : <node>, <node> ;" and appends each listed node to the message's senders
// unless it is already there, so a repeated name or one already given on the BO_ line adds
// nothing. When the identifier names no message, the names are still read so that the statement is
// consumed.
void DbcParser::parse_transmitters() {
  const Token& at = peek();
  PendingMessage* m =
      message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF), "transmitter list");
  expect_punct(':');
  while (!at_punct(';')) {
    if (at_punct(',')) {
      next();
      continue;
    }
    // A missing ';' stops the list at the next statement or at end of file. end_statement then
    // warns, or fails when strict, instead of reading the next statement's keyword as a node name.
    if (peek().kind == TokenKind::end || at_statement_start()) break;
    std::string node = expect_identifier("a node name");
    if (m &&
        std::find(m->spec.senders.begin(), m->spec.senders.end(), node) == m->spec.senders.end())
      m->spec.senders.push_back(std::move(node));
  }
  end_statement("transmitter list");
}

// Handles CM_. A bare string is the network comment, and a later one replaces it. Otherwise a
// target keyword decides whether the text goes to a node, a message or a signal. An environment
// variable comment is read and dropped, and a target that does not exist leaves the text unused
// with a warning.
void DbcParser::parse_comment(int line) {
  if (peek().kind == TokenKind::string) {
    m_network_comment = next().value;
    end_statement("comment");
    return;
  }
  // The target token is consumed whatever its kind, so an unexpected one is named in the warning
  // before the rest of the statement is skipped.
  const Token& kind = next();
  const std::string_view k = kind.text;
  if (kind.kind == TokenKind::identifier && k == "BU_") {
    const Token& at = peek();
    const std::string name = expect_identifier("a node name");
    std::string text = expect_string("the comment");
    auto it =
        std::find_if(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.name == name; });
    if (it == m_nodes.end())
      tolerate(at.line, fmt::format("no node named {}", name), "comment skipped");
    else
      it->comment = std::move(text);
  } else if (kind.kind == TokenKind::identifier && k == "BO_") {
    const Token& at = peek();
    PendingMessage* m =
        message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF), "comment");
    std::string text = expect_string("the comment");
    if (m) m->spec.comment = std::move(text);
  } else if (kind.kind == TokenKind::identifier && k == "SG_") {
    // Warnings about a missing message or signal report the line of the message identifier token,
    // not the line of CM_.
    const Token& at = peek();
    PendingMessage* m =
        message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF), "comment");
    const std::string name = expect_identifier("a signal name");
    std::string text = expect_string("the comment");
    if (SignalSpec* s = signal_ref(at, m, name, "comment")) s->comment = std::move(text);
  } else if (kind.kind == TokenKind::identifier && k == "EV_") {
    expect_identifier("an environment variable name");
    expect_string("the comment");
  } else {
    // An unknown target is reported against the line of the CM_ keyword, and the rest is skipped
    // to its ';'.
    tolerate(line, fmt::format("expected a comment target, found {}", describe(kind)),
             "comment skipped");
    skip_statement();
    return;
  }
  end_statement("comment");
}

// Reads BA_DEF_. It takes an optional object keyword (none means a network attribute), the quoted
// name, the type and its parameters. Only the object kind, the type and any ENUM labels are kept;
// INT, HEX and FLOAT limits are read and dropped. A second definition with the same name replaces
// the first.
void DbcParser::parse_attribute_definition() {
  AttributeDefinition def;
  if (peek().kind == TokenKind::identifier) {
    const Token& t = next();
    // An identifier other than the four object keywords fails in either mode.
    if (t.text == "BU_")
      def.object = ObjectKind::node;
    else if (t.text == "BO_")
      def.object = ObjectKind::message;
    else if (t.text == "SG_")
      def.object = ObjectKind::signal;
    else if (t.text == "EV_")
      def.object = ObjectKind::env;
    else
      fail(t.line, fmt::format("expected an object type, found {}", describe(t)));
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
      if (peek().kind == TokenKind::end || at_statement_start()) break;
      // Labels are kept in order, so an ENUM value written as a number is an index into this list
      // (see attribute_value).
      def.labels.push_back(expect_string("an enumeration label"));
    }
    end_statement("attribute definition");
  } else if (def.type == "INT" || def.type == "HEX" || def.type == "FLOAT") {
    expect_number("the minimum");
    expect_number("the maximum");
    end_statement("attribute definition");
  } else if (def.type == "STRING") {
    end_statement("attribute definition");
  } else {
    // An unknown type drops the whole definition, so later BA_ and BA_DEF_DEF_ values for this
    // name are treated like values of undefined attributes.
    tolerate(type.line, fmt::format("unknown attribute type '{}'", def.type),
             fmt::format("attribute {} skipped", name));
    skip_statement();
    return;
  }
  m_definitions[name] = std::move(def);
}

// The value of attribute `name`, or nothing when it does not match the definition (skipped with
// a warning).
std::optional<AttributeValue> DbcParser::attribute_value(const AttributeDefinition* def,
                                                         std::string_view name) {
  // Exactly one token is consumed, and anything other than a number or a string fails in either
  // mode.
  const Token& t = next();
  if (t.kind != TokenKind::number && t.kind != TokenKind::string)
    fail(t.line, fmt::format("expected the value of attribute {}, found {}", name, describe(t)));
  constexpr std::string_view skipped = "attribute skipped";
  if (!def) {  // not defined: keep what the file wrote
    if (t.kind == TokenKind::string) return t.value;
    // Without a definition, a number with no '.', 'e' or 'E' becomes an integer: "10" gives int64
    // 10, while "1.5" and "1e3" give doubles.
    if (t.text.find_first_of(".eE") == std::string_view::npos) return integer_of(t, "an integer");
    return number_of(t);
  }
  if (def->type == "STRING") {
    if (t.kind == TokenKind::string) return t.value;
    tolerate(t.line, fmt::format("attribute {} needs a string value", name), skipped);
    return std::nullopt;
  }
  // An ENUM value written as a string is kept without being checked against the labels. An index
  // is turned into its label: with labels Off, On, 1 gives "On", while 2 or -1 gives a warning.
  // Either way the stored value is a string.
  if (def->type == "ENUM") {
    if (t.kind == TokenKind::string) return t.value;
    const int64_t index = integer_of(t, "an enumeration index");
    if (index >= 0 && static_cast<size_t>(index) < def->labels.size())
      return def->labels[static_cast<size_t>(index)];
    tolerate(t.line, fmt::format("attribute {} has no value {}", name, index), skipped);
    return std::nullopt;
  }
  // The only types left are INT, HEX and FLOAT, because definitions of any other type are never
  // stored.
  if (t.kind != TokenKind::number) {
    tolerate(t.line, fmt::format("attribute {} needs a number", name), skipped);
    return std::nullopt;
  }
  if (def->type == "FLOAT") return number_of(t);
  // INT and HEX go through integer_of, so "3.0" gives 3 and "2.5" fails.
  return integer_of(t, "an integer");
}

// The value is read even without a definition, so the statement is consumed. It is stored only on
// a defined attribute; build_messages later copies message and signal defaults into objects that
// have no value of their own.
void DbcParser::parse_attribute_default() {
  const std::string name = expect_string("the attribute name");
  auto it = m_definitions.find(name);
  auto value = attribute_value(it == m_definitions.end() ? nullptr : &it->second, name);
  if (it != m_definitions.end() && value) it->second.default_value = std::move(*value);
  end_statement("attribute default");
}

// Reads BA_. Without an object keyword the value goes to the network attributes. Node and
// environment variable values are read and dropped, and a missing message or signal drops the
// value with a warning. The definition is looked up by name only; its object kind is not compared
// with the target.
void DbcParser::parse_attribute(int line) {
  const std::string name = expect_string("the attribute name");
  auto it = m_definitions.find(name);
  const AttributeDefinition* def = it == m_definitions.end() ? nullptr : &it->second;
  AttributeMap* target = &m_network_attributes;
  if (peek().kind == TokenKind::identifier) {
    const Token& kind = next();
    const Token& at = peek();
    if (kind.text == "BU_") {
      expect_identifier("a node name");
      target = nullptr;  // node attributes are not kept
    } else if (kind.text == "EV_") {
      expect_identifier("an environment variable name");
      target = nullptr;
    } else if (kind.text == "BO_") {
      PendingMessage* m =
          message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF), "attribute");
      target = m ? &m->spec.attributes : nullptr;
    } else if (kind.text == "SG_") {
      PendingMessage* m =
          message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF), "attribute");
      SignalSpec* s = signal_ref(at, m, expect_identifier("a signal name"), "attribute");
      target = s ? &s->attributes : nullptr;
    } else {
      tolerate(line, fmt::format("expected an object type, found {}", describe(kind)),
               "attribute skipped");
      skip_statement();
      return;
    }
  }
  // The value is parsed even when target is null, so its token is consumed and type problems are
  // still reported. A later BA_ with the same name replaces an earlier value.
  auto value = attribute_value(def, name);
  if (target && value) (*target)[name] = std::move(*value);
  end_statement("attribute");
}

// Reads pairs of a raw integer and a quoted label up to ';'. A raw value that repeats replaces its
// earlier label. Raw values pass through integer_of, so "3.0" is read as 3. Commas are not
// accepted between pairs.
ValueTable DbcParser::parse_value_pairs() {
  ValueTable table;
  while (!at_punct(';')) {
    if (peek().kind == TokenKind::end || at_statement_start()) break;
    const int64_t raw = expect_integer("a raw value");
    table[raw] = expect_string("a value label");
  }
  end_statement("value description");
  return table;
}

void DbcParser::parse_value_descriptions() {
  // An environment variable name stands where the message identifier would be, so a first token
  // that is not a number means the whole statement is skipped.
  if (peek().kind != TokenKind::number) {  // value descriptions of an environment variable
    skip_statement();
    return;
  }
  const Token& at = peek();
  PendingMessage* m =
      message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF), "value description");
  SignalSpec* s = signal_ref(at, m, expect_identifier("a signal name"), "value description");
  // The pairs are read even when the signal is missing, so the statement is consumed. A second
  // VAL_ for the same signal replaces the first table.
  ValueTable table = parse_value_pairs();
  if (s) s->value_table = std::move(table);
}

void DbcParser::parse_value_table() {
  expect_identifier("a value table name");
  parse_value_pairs();  // named tables are only templates; VAL_ gives each signal its own
}

void DbcParser::parse_value_type() {
  const Token& at = peek();
  PendingMessage* m =
      message_ref(at, expect_unsigned("a message identifier", 0xFFFFFFFF), "value type");
  SignalSpec* s = signal_ref(at, m, expect_identifier("a signal name"), "value type");
  // The ':' after the signal name is optional.
  if (at_punct(':')) next();
  // Values above 2 fail in either mode. 1 maps to float32, 2 to float64 and 0 to integer.
  const uint64_t type = expect_unsigned("a value type (0, 1 or 2)", 2);
  if (s)
    s->value_type = type == 1   ? ValueType::float32
                    : type == 2 ? ValueType::float64
                                : ValueType::integer;
  end_statement("value type");
}

}  // namespace corvel::candb::detail
