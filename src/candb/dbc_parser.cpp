// The DBC reader: statements of the public DBC format, read token by token. Statements it does not
// use are skipped; what real files get wrong in ways that can be read around goes through
// `tolerate`; anything that breaks the grammar of a message or signal fails with its line.
#include "candb/dbc_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "candb/errors.h"

namespace corvel::candb {

namespace detail {

namespace {

// Vector's tools keep signals that belong to no message in this pseudo message; it is no frame.
// Some write it with the extended flag, some without.
constexpr uint64_t independent_signals_ids[] = {0xC0000000, 0x40000000};
// Bit 31 of a BO_ identifier marks an extended frame. parse_message strips it from the stored
// frame_id but keeps it in the m_by_id key: 2147483748 (0x80000064) is extended frame 0x64.
constexpr uint64_t extended_flag = 0x80000000;

// The identifier must exactly match one of the two spellings; no mask is applied.
bool is_independent_signals(uint64_t id) {
  return std::find(std::begin(independent_signals_ids), std::end(independent_signals_ids), id) !=
         std::end(independent_signals_ids);
}

// Statements this reader does not use; each runs to its ';'.
constexpr std::string_view skipped_statements[] = {
    "EV_",         "ENVVAR_DATA_",    "SGTYPE_",    "SGTYPE_VAL_",      "BA_DEF_SGTYPE_",
    "BA_SGTYPE_",  "SIG_TYPE_REF_",   "SIG_GROUP_", "SIGTYPE_VALTYPE_", "BA_DEF_REL_",
    "BA_REL_",     "BA_DEF_DEF_REL_", "BU_SG_REL_", "BU_EV_REL_",       "BU_BO_REL_",
    "SG_MUL_VAL_", "CAT_DEF_",        "CAT_",       "FILTER",           "EV_DATA_"};

// These are the keywords this reader handles. Together with the skipped list, they make up what
// is_keyword and at_statement_start recognise.
constexpr std::string_view statement_keywords[] = {
    "VERSION", "NS_",     "BS_",         "BU_", "BO_",  "SG_",        "BO_TX_BU_",
    "CM_",     "BA_DEF_", "BA_DEF_DEF_", "BA_", "VAL_", "VAL_TABLE_", "SIG_VALTYPE_"};

bool is_skipped(std::string_view word) {
  return std::find(std::begin(skipped_statements), std::end(skipped_statements), word) !=
         std::end(skipped_statements);
}

// Skipped statement names count as keywords too, so they also end a statement whose ';' is
// missing.
bool is_keyword(std::string_view word) {
  return std::find(std::begin(statement_keywords), std::end(statement_keywords), word) !=
             std::end(statement_keywords) ||
         is_skipped(word);
}

// Used only to warn about names such as "2Speed"; such names are still returned.
bool starts_with_digit(std::string_view name) {
  return !name.empty() && name[0] >= '0' && name[0] <= '9';
}

}  // namespace

// The whole text is tokenized up front. m_source is kept as a view, so the source name must
// outlive the parser; parse_dbc meets this by running the parser within a single call.
DbcParser::DbcParser(std::string_view text, std::string_view source, uint32_t mask, DbcMode mode)
    : m_tokens(tokenize_dbc(text, source)), m_source(source), m_mask(mask), m_mode(mode) {}

// Every hard error becomes a DbcError with the text "<source>:<line>: <what>".
void DbcParser::fail(int line, std::string_view what) const {
  throw DbcError(fmt::format("{}:{}: {}", m_source, line, what));
}

void DbcParser::tolerate(int line, std::string_view problem, std::string_view action) {
  // Strict mode throws with the problem alone; the action text appears only in lenient warnings.
  if (m_mode == DbcMode::strict) fail(line, problem);
  m_warnings.push_back(
      DbcWarning{std::string(m_source), line, fmt::format("{}; {}", problem, action)});
}

std::string DbcParser::describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::end:
      return "end of file";
    case TokenKind::string:
      // Strings over 40 characters are named only by their kind, which keeps messages short.
      return t.value.size() > 40 ? "a string" : fmt::format("\"{}\"", t.value);
    default:
      return fmt::format("'{}'", t.text);
  }
}

bool DbcParser::at_statement_start() const {
  const Token& t = peek();
  if (t.kind != TokenKind::identifier || !is_keyword(t.text)) return false;
  // A keyword starts a statement only when it is the first token in the text or the first on its
  // line. A keyword-like name later on a line, such as a node called CM_, is therefore read as a
  // name.
  return m_pos == 0 || m_tokens[m_pos - 1].line < t.line;
}

void DbcParser::expect_punct(char c) {
  const Token& t = next();
  // Punctuation tokens are compared by their first character.
  if (t.kind != TokenKind::punct || t.text[0] != c)
    fail(t.line, fmt::format("expected '{}', found {}", c, describe(t)));
}

void DbcParser::end_statement(std::string_view what) {
  if (at_punct(';')) {
    next();
    return;
  }
  // A missing ';' is accepted only when the next statement or the end of file follows. Any other
  // token is an error in both modes.
  if (peek().kind != TokenKind::end && !at_statement_start())
    fail(peek().line, fmt::format("expected ';', found {}", describe(peek())));
  // The warning points at the statement's last token, where the ';' belonged, rather than at the
  // next statement.
  const int line = m_pos > 0 ? m_tokens[m_pos - 1].line : peek().line;
  tolerate(line, fmt::format("expected ';', found {}", describe(peek())),
           fmt::format("{} read to its end", what));
}

std::string DbcParser::expect_identifier(std::string_view what) {
  const Token& t = next();
  if (t.kind != TokenKind::identifier)
    fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
  if (starts_with_digit(t.text))
    tolerate(t.line, fmt::format("name '{}' starts with a digit", t.text), "read as it is");
  return std::string(t.text);
}

std::string DbcParser::expect_string(std::string_view what) {
  const Token& t = next();
  if (t.kind != TokenKind::string)
    fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
  return t.value;
}

const Token& DbcParser::expect_number_token(std::string_view what) {
  const Token& t = next();
  if (t.kind != TokenKind::number)
    fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
  return t;
}

uint64_t DbcParser::expect_unsigned(std::string_view what, uint64_t max) {
  const Token& t = expect_number_token(what);
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  // from_chars reads plain decimal only. A sign, a fraction or "0x" either fails or leaves
  // characters unread. Values above max also fail: a start bit of 512 with max 511 is rejected.
  if (ec != std::errc() || p != t.text.data() + t.text.size() || v > max)
    fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
  return v;
}

int64_t DbcParser::integer_of(const Token& t, std::string_view what) const {
  std::string_view s = t.text;
  // A leading '+' is dropped because from_chars does not accept it.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc() && p == s.data() + s.size()) return v;
  const double d = number_of(t);  // "3.0" is written by some tools for integers
  // Text that is not a number at all fails inside number_of with its "invalid number" message. The
  // 9e18 bound keeps the cast inside the int64_t range. "1e3" gives 1000, while "2.5" falls
  // through to the failure below.
  if (d == std::floor(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
  fail(t.line, fmt::format("expected {}, found {}", what, describe(t)));
}

double DbcParser::number_of(const Token& t) const {
  std::string_view s = t.text;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole token must parse, and non-finite results such as "inf" or "nan" are rejected.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v))
    fail(t.line, fmt::format("invalid number {}", describe(t)));
  return v;
}

// Consumes through the next ';'. If the end of file or the next statement comes first,
// end_statement records the missing ';' and the next statement is left unread.
void DbcParser::skip_statement() {
  while (!at_punct(';')) {
    if (peek().kind == TokenKind::end || at_statement_start()) {
      end_statement("statement");
      return;
    }
    next();
  }
  next();
}

void DbcParser::skip_unknown_statement() {
  // Unlike skip_statement, this stops silently at the next statement or the end of file. It
  // consumes the ';' when it finds one.
  while (peek().kind != TokenKind::end && !at_statement_start()) {
    if (next().kind == TokenKind::punct && m_tokens[m_pos - 1].text[0] == ';') return;
  }
}

PendingMessage* DbcParser::message_ref(const Token& at, uint64_t id, std::string_view statement) {
  auto it = m_by_id.find(id);
  // Identifiers are looked up as written, with the extended flag, so 0x80000064 finds only a
  // message declared with that same value.
  if (it != m_by_id.end()) return &m_messages[it->second];
  // The independent-signals pseudo message never gets an entry in m_by_id, so references to it are
  // dropped without a warning.
  if (!is_independent_signals(id))
    tolerate(at.line, fmt::format("no message with identifier {}", id),
             fmt::format("{} skipped", statement));
  return nullptr;
}

SignalSpec* DbcParser::signal_ref(const Token& at, PendingMessage* m, std::string_view name,
                                  std::string_view statement) {
  // A null message has already been reported by message_ref, or is the pseudo message, so nothing
  // more is said.
  if (!m) return nullptr;
  for (auto& s : m->signals)
    if (s.name == name) return &s;
  tolerate(at.line, fmt::format("message {} has no signal {}", m->spec.name, name),
           fmt::format("{} skipped", statement));
  return nullptr;
}

Database DbcParser::run() {
  // Each pass consumes at least one token. peek keeps returning the last token once the end is
  // reached, so the loop ends there.
  while (peek().kind != TokenKind::end) {
    const Token& t = next();
    if (t.kind != TokenKind::identifier) {
      tolerate(t.line, fmt::format("expected a keyword, found {}", describe(t)),
               "skipped to the next statement");
      skip_unknown_statement();
      continue;
    }
    const std::string_view kw = t.text;
    const bool signal_line = kw == "SG_";
    // Any statement other than SG_ closes the current message, so signals that follow a CM_, for
    // instance, are reported as outside a message.
    if (!signal_line) m_in_message = false;
    if (kw == "VERSION") {
      m_version = expect_string("the version string");
    } else if (kw == "NS_") {
      expect_punct(':');
      skip_symbol_list();
    } else if (kw == "BS_") {
      expect_punct(':');
      // Everything on the line of the BS_ keyword is discarded.
      const int line = t.line;  // bit timing, if any, on the same line; unused
      while (peek().kind != TokenKind::end && peek().line == line) next();
    } else if (kw == "BU_") {
      parse_nodes();
    } else if (kw == "BO_") {
      parse_message(t.line);
    } else if (signal_line) {
      if (!m_in_message) {
        tolerate(t.line, "signal outside a message", "skipped");
        // The signal is still parsed so that its tokens are consumed. The flag makes parse_signal
        // drop it, and it stays set until the next BO_ resets it.
        m_dropping_message = true;
      }
      parse_signal(t.line);
    } else if (kw == "BO_TX_BU_") {
      parse_transmitters();
    } else if (kw == "CM_") {
      parse_comment(t.line);
    } else if (kw == "BA_DEF_") {
      parse_attribute_definition();
    } else if (kw == "BA_DEF_DEF_") {
      parse_attribute_default();
    } else if (kw == "BA_") {
      parse_attribute(t.line);
    } else if (kw == "VAL_") {
      parse_value_descriptions();
    } else if (kw == "VAL_TABLE_") {
      parse_value_table();
    } else if (kw == "SIG_VALTYPE_") {
      parse_value_type();
    } else if (is_skipped(kw)) {
      skip_statement();
    } else {
      tolerate(t.line, fmt::format("unknown keyword '{}'", kw), "statement skipped");
      // Unknown keywords get a warning, whereas the listed skipped statements above are dropped
      // silently.
      skip_unknown_statement();
    }
  }

  std::vector<Message> messages = build_messages();
  // build_messages yields exactly one Message per pending message, in the same order, or fails.
  // The conflict indices therefore address both messages and m_messages.
  if (auto conflict = Database::first_conflict(messages, m_mask))
    fail(m_messages[conflict->second].line,
         fmt::format("messages {} and {} have the same identifier under the mask 0x{:X}",
                     messages[conflict->first].name(), messages[conflict->second].name(), m_mask));
  for (const auto& m : messages)
    for (const auto& sender : m.senders())
      if (std::none_of(m_nodes.begin(), m_nodes.end(),
                       [&](const Node& n) { return n.name == sender; }))
        m_nodes.push_back(Node{sender, {}});  // senders named only in BO_ lines are nodes too
  // Warnings from build_messages arise after parsing has ended. A stable sort by line places them
  // among the others and keeps the order of warnings that share a line.
  std::stable_sort(m_warnings.begin(), m_warnings.end(),
                   [](const DbcWarning& a, const DbcWarning& b) { return a.line < b.line; });
  for (const auto& w : m_warnings) log_dbc_warning(w);
  return Database(std::move(m_version), std::move(m_nodes), std::move(messages), m_mask,
                  std::move(m_network_attributes), std::move(m_network_comment),
                  std::move(m_warnings));
}

// Turns each pending message into a Message. It fills in attribute defaults, derives the cycle
// time and frame format from attributes, and builds the signals; a signal that cannot be built is
// dropped with a warning.
std::vector<Message> DbcParser::build_messages() {
  std::vector<Message> messages;
  messages.reserve(m_messages.size());
  for (auto& pm : m_messages) {
    for (const auto& [name, def] : m_definitions) {
      if (!def.default_value) continue;
      // try_emplace keeps a value set by BA_, so a default only fills gaps. Network and node
      // defaults are not applied here.
      if (def.object == ObjectKind::message)
        pm.spec.attributes.try_emplace(name, *def.default_value);
      if (def.object == ObjectKind::signal)
        for (auto& s : pm.signals) s.attributes.try_emplace(name, *def.default_value);
    }
    // GenMsgCycleTime 100.4 as a FLOAT rounds to 100. An INT of 0, or a string value, leaves
    // cycle_time unchanged.
    if (auto it = pm.spec.attributes.find("GenMsgCycleTime"); it != pm.spec.attributes.end()) {
      double ms = -1;
      if (auto* i = std::get_if<int64_t>(&it->second)) ms = static_cast<double>(*i);
      if (auto* d = std::get_if<double>(&it->second)) ms = std::round(*d);
      // A cycle time of 0 is the usual default for "not cyclic".
      if (ms > 0 && ms <= std::numeric_limits<int>::max())
        pm.spec.cycle_time = static_cast<int>(ms);
    }
    // attribute_value stores ENUM values as labels, so an index written in BA_ has already become
    // its label here.
    if (auto it = pm.spec.attributes.find("VFrameFormat"); it != pm.spec.attributes.end())
      if (auto* label = std::get_if<std::string>(&it->second))
        if (label->find("Extended") != std::string::npos ||
            label->find("J1939") != std::string::npos)
          pm.spec.is_extended = true;
    // A BO_ identifier of 2048 (0x800), with neither bit 31 nor a matching VFrameFormat, needs 12
    // bits, more than the 11 of a standard frame.
    if (!pm.spec.is_extended && pm.spec.frame_id > 0x7FF) {
      tolerate(pm.line,
               fmt::format("message {} has identifier 0x{:X}, too large for standard frames",
                           pm.spec.name, pm.spec.frame_id),
               "read as extended");
      pm.spec.is_extended = true;
    }

    std::vector<Signal> signals;
    signals.reserve(pm.signals.size());
    for (size_t i = 0; i < pm.signals.size(); ++i) {
      // The name is copied before the spec is moved into the Signal constructor, so the warning
      // can still name the signal.
      const std::string name = pm.signals[i].name;
      try {
        signals.emplace_back(std::move(pm.signals[i]));
      } catch (const std::invalid_argument& e) {
        // A signal that the Signal constructor rejects is dropped and the rest of the message is
        // kept. pm.signal_lines runs parallel to pm.signals and supplies the line numbers.
        tolerate(pm.signal_lines[i], e.what(), fmt::format("signal {} skipped", name));
        continue;
      }
      const unsigned needed = signals.back().bytes_needed();
      // A signal that needs 8 bytes in a message of length 4 is kept, with a warning.
      if (needed > pm.spec.length)
        tolerate(
            pm.signal_lines[i],
            fmt::format("signal {} does not fit in a message of {} bytes", name, pm.spec.length),
            fmt::format("kept, decoded only from frames of at least {} bytes", needed));
    }
    try {
      messages.emplace_back(std::move(pm.spec), std::move(signals));
    } catch (const std::invalid_argument& e) {
      // A message that the Message constructor rejects fails in both modes.
      fail(pm.line, e.what());
    }
  }
  return messages;
}

// NS_ lists the optional keywords a file may use, one per line; the list ends where a line holds
// more than a lone identifier (the next statement, usually "BS_:").
void DbcParser::skip_symbol_list() {
  while (peek().kind == TokenKind::identifier && peek(1).line > peek().line) next();
}

// The node list runs to the next statement; some tools wrap it over several lines.
void DbcParser::parse_nodes() {
  expect_punct(':');
  // The list stops at the first non-identifier or at any keyword, even one on the same line.
  while (peek().kind == TokenKind::identifier && !is_keyword(peek().text)) {
    const std::string name = expect_identifier("a node name");
    // A repeated node name is kept only once.
    if (std::none_of(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.name == name; }))
      m_nodes.push_back(Node{name, {}});
  }
}

void DbcParser::parse_message(int line) {
  const Token& id_token = peek();
  const uint64_t raw_id = expect_unsigned("a message identifier", 0xFFFFFFFF);
  const std::string name = expect_identifier("a message name");
  expect_punct(':');
  const Token& length_token = peek();
  // Message lengths up to 64 bytes are accepted.
  const unsigned length = static_cast<unsigned>(expect_unsigned("the message length", 64));
  // Some files leave the sender out; the next line then starts with SG_.
  std::string sender = "Vector__XXX";
  // Only a name on the same line as the length is the sender. An identifier on the next line is
  // the next statement's keyword, usually SG_.
  if (peek().kind == TokenKind::identifier && peek().line == length_token.line)
    sender = expect_identifier("a node name");
  // Set before the pseudo-message check, so that the pseudo message's SG_ lines are consumed and
  // dropped silently instead of being warned about.
  m_in_message = true;
  m_dropping_message = is_independent_signals(raw_id);
  if (m_dropping_message) return;
  // The bound is checked after removing bit 31. 0x9FFFFFFF is extended 0x1FFFFFFF and is accepted,
  // while 0x20000000 without the flag fails.
  if ((raw_id & ~extended_flag) > 0x1FFFFFFF)
    fail(id_token.line, fmt::format("invalid message identifier {}", raw_id));
  // The check uses the identifier as written, so 100 and its flagged form 0x80000064 do not
  // collide here.
  if (auto it = m_by_id.find(raw_id); it != m_by_id.end())
    fail(line, fmt::format("message identifier {} is already used by {}", raw_id,
                           m_messages[it->second].spec.name));
  for (const auto& m : m_messages)
    if (m.spec.name == name) fail(line, fmt::format("two messages are named {}", name));
  PendingMessage pm;
  pm.line = line;
  pm.spec.name = name;
  pm.spec.frame_id = static_cast<uint32_t>(raw_id & ~extended_flag);
  pm.spec.is_extended = (raw_id & extended_flag) != 0;
  pm.spec.length = length;
  // The placeholder sender is not stored, so a message written with it has no senders.
  if (sender != "Vector__XXX") pm.spec.senders.push_back(sender);
  // The index is recorded before the push, so it equals the position of the new element.
  m_by_id.emplace(raw_id, m_messages.size());
  m_messages.push_back(std::move(pm));
}

// Multiplex indicator: M, mNN or mNNM (extended multiplexing, read as multiplexed). False when
// the indicator cannot be read and the signal is to be skipped.
bool DbcParser::read_multiplex_indicator(SignalSpec& s) {
  const Token& t = next();
  std::string_view ind = t.text;
  if (ind == "M") {
    s.is_multiplexer = true;
    return true;
  }
  // "m3" and "m3M" both give multiplexer value 3, and "mM" leaves no digits and is rejected. For
  // "mNNM" only the value is kept; is_multiplexer stays unset.
  if (ind.size() >= 2 && ind[0] == 'm') {
    std::string_view digits = ind.substr(1);
    if (digits.back() == 'M') digits.remove_suffix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size()) {
      s.multiplexer_value = v;
      return true;
    }
  }
  tolerate(t.line, fmt::format("invalid multiplex indicator '{}'", ind),
           fmt::format("signal {} skipped", s.name));
  return false;
}

void DbcParser::parse_signal(int line) {
  SignalSpec s;
  s.name = expect_identifier("a signal name");
  bool usable = true;
  // An identifier after the name is the multiplex indicator. A bad indicator is read past but
  // marks the signal unusable.
  if (peek().kind == TokenKind::identifier) usable = read_multiplex_indicator(s);
  expect_punct(':');
  // Start bits up to 511 and lengths up to 64 bits are accepted.
  s.start_bit = static_cast<unsigned>(expect_unsigned("the start bit", 511));
  expect_punct('|');
  s.length = static_cast<unsigned>(expect_unsigned("the signal length", 64));
  expect_punct('@');
  const uint64_t order = expect_unsigned("the byte order (0 or 1)", 1);
  // 1 means little endian and 0 means big endian.
  s.byte_order = order == 1 ? ByteOrder::little_endian : ByteOrder::big_endian;
  const Token& sign = next();
  if (sign.kind != TokenKind::punct || (sign.text[0] != '+' && sign.text[0] != '-'))
    fail(sign.line, fmt::format("expected '+' or '-', found {}", describe(sign)));
  // '-' marks a signed raw value and '+' an unsigned one.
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
      // A comma moves last_line to the comma's own line, so the list continues onto a new line
      // only when that line starts with a comma.
      last_line = next().line;
      continue;
    }
    // Receivers without commas between them are accepted. An identifier on another line ends the
    // list, since it begins the next statement.
    if (peek().kind != TokenKind::identifier || peek().line != last_line) break;
    std::string receiver = expect_identifier("a receiver");
    // The placeholder receiver name is dropped.
    if (receiver != "Vector__XXX") s.receivers.push_back(std::move(receiver));
  }
  // The whole line has been read before this return, so a dropped signal leaves the token stream
  // at the next statement.
  if (m_dropping_message || !usable) return;
  // m_in_message set with m_dropping_message clear means the last BO_ was pushed, so back() is
  // that message.
  auto& pm = m_messages.back();
  for (const auto& other : pm.signals)
    if (other.name == s.name) {
      // The first signal of a given name wins.
      tolerate(line, fmt::format("message {} has two signals named {}", pm.spec.name, s.name),
               "second one skipped");
      return;
    }
  pm.signals.push_back(std::move(s));
  pm.signal_lines.push_back(line);
}

}  // namespace detail

Database parse_dbc(std::string_view text, std::string_view source_name, uint32_t frame_id_mask,
                   DbcMode mode) {
  // Each call builds a new parser, runs it once and discards it.
  return detail::DbcParser(text, source_name, frame_id_mask, mode).run();
}

}  // namespace corvel::candb
