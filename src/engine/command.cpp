/*
 * Provides the converters that turn console words into Values, a per-record cache of compiled
 * command patterns, the helpers a handler calls on its CommandCall, and the fluent builder that
 * fills one CommandRecord. A builder gathers names, flags and argument and option definitions. The
 * modifiers (default_value, nargs, choices, …) act on the definition added last, and finish stores
 * the handler and files the shared record for each pair of input type and name. parse_whole_number
 * is the integer reader behind both whole and ranged_int.
 */
#include "engine/command.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>

#include "engine/channel.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/signals.h"

namespace corvel {

// ---- converters ----

int64_t parse_whole_number(std::string_view text) {
  // s receives the digits with every separator underscore removed; it is what from_chars reads.
  std::string s;
  s.reserve(text.size());
  // Surrounding blanks are allowed, underscores only between digits.
  size_t b = text.find_first_not_of(" \t\n\r\f\v");
  size_t e = text.find_last_not_of(" \t\n\r\f\v");
  // Empty or all-blank text fails here, before the substr arithmetic, which would otherwise use
  // npos.
  if (b == std::string_view::npos) throw ConversionError(fmt::format("invalid literal for int() with base 0: '{}'", text));
  std::string_view t = text.substr(b, e - b + 1);
  auto invalid = [&] { return ConversionError(fmt::format("invalid literal for int() with base 0: '{}'", text)); };
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // A leading zero followed by a letter must be 0x, 0o or 0b in either case, so something like 0d5
  // is rejected rather than read as decimal; a bare "0x" leaves t empty and fails below.
  if (t.size() > 1 && t[0] == '0' && std::isalpha(static_cast<unsigned char>(t[1]))) {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(t[1])));
    if (p == 'x') base = 16;
    else if (p == 'o') base = 8;
    else if (p == 'b') base = 2;
    else throw invalid();
    t.remove_prefix(2);
    if (!t.empty() && t[0] == '_') t.remove_prefix(1);  // 0x_1F is allowed
  }
  if (t.empty()) throw invalid();
  // prev starts as '_', so a leading underscore fails like a doubled one, and a trailing one fails
  // through the end check; "1_000" yields s = "1000", while "1__0" and "5_" throw.
  char prev = '_';
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      if (prev == '_' || i + 1 == t.size()) throw invalid();
    } else {
      s += c;
    }
    prev = c;
  }
  if (s.empty()) throw invalid();
  // A decimal number with a leading zero (010) is rejected; zeros alone are fine.
  if (base == 10 && s.size() > 1 && s[0] == '0' && s.find_first_not_of('0') != std::string::npos) throw invalid();
  uint64_t magnitude = 0;
  // Digits outside the base (e.g. "0b12") stop ptr early and count as invalid, and so does a
  // second sign such as "+-5", since from_chars on an unsigned type takes no '-'. A value above
  // the uint64 range also fails here with the invalid-literal message.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) throw invalid();
  // A negative number may be one larger in magnitude: "-9223372036854775808" has magnitude 2^63
  // and passes, while the same digits unsigned throw "number too large".
  if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1u : 0u)) throw ConversionError("number too large");
  // Negation is done in unsigned arithmetic, so the magnitude 2^63 wraps to INT64_MIN without a
  // signed overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

namespace type {

Converter text() {
  // Text passes through unchanged; any other kind becomes its str() form.
  return {"str", [](const Value& v) { return v.is_text() ? v : Value(v.str()); }, {}};
}

Converter whole() {
  return {"int",
          [](const Value& v) -> Value {
            if (v.is_int()) return v;
            // true becomes 1 and false becomes 0.
            if (v.is_bool()) return Value(static_cast<int64_t>(v.as_bool()));
            if (v.is_text()) return Value(parse_whole_number(v.as_text()));
            throw ConversionError(fmt::format("int() argument must be a string or a number, not '{}'", v.kind_name()));
          },
          {}};
}

Converter real() {
  return {"float",
          [](const Value& v) -> Value {
            if (v.is_number()) return Value(v.to_real());
            if (!v.is_text()) throw ConversionError(fmt::format("float() argument must be a string or a number, not '{}'", v.kind_name()));
            std::string s = v.as_text();
            size_t b = s.find_first_not_of(" \t\n\r\f\v");
            size_t e = s.find_last_not_of(" \t\n\r\f\v");
            if (b == std::string::npos) throw ConversionError(fmt::format("could not convert string to float: '{}'", s));
            std::string t = s.substr(b, e - b + 1);
            // Unlike the integer reader, underscores are dropped wherever they appear, so "1__0"
            // reads as 10.
            std::erase(t, '_');
            double d = 0;
            const char* first = t.data();
            // from_chars accepts a leading '-' but not '+', so a single '+' is skipped by hand.
            if (!t.empty() && t[0] == '+') ++first;
            auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), d);
            if (ec != std::errc() || ptr != t.data() + t.size())
              throw ConversionError(fmt::format("could not convert string to float: '{}'", s));
            return Value(d);
          },
          {}};
}

Converter boolean() {
  return {"bool",
          [](const Value& v) -> Value {
            if (v.is_bool()) return v;
            // A nonzero number is true, and so is any non-empty text, including "0" and "false";
            // kinds other than bool, number and text give false.
            if (v.is_number()) return Value(v.to_real() != 0.0);
            if (v.is_text()) return Value(!v.as_text().empty());
            return Value(false);
          },
          {}};
}

Converter ranged_int(std::optional<int64_t> min, std::optional<int64_t> max) {
  return {"ranged_int",
          [min, max](const Value& v) -> Value {
            int64_t n = 0;
            if (v.is_int()) n = v.as_int();
            else if (v.is_text()) n = parse_whole_number(v.as_text());
            else throw ConversionError(fmt::format("not a whole number: {}", v.str()));
            // Both bounds are inclusive and either may be absent; only ints and text are accepted,
            // so a bool is rejected.
            if (min && n < *min) throw ConversionError(fmt::format("value must not be less than {}", *min));
            if (max && n > *max) throw ConversionError(fmt::format("value must not be greater than {}", *max));
            return Value(n);
          },
          {}};
}

// flag converts exactly like boolean; option() recognises it by the name "bool" and makes the
// option StoreTrue.
Converter flag() { return boolean(); }

}  // namespace type

// ---- record ----

bool CommandRecord::pattern_matches(const std::string& name, const std::string& word) const {
  std::shared_ptr<re2::RE2> re;
  {
    // One compiled regex is kept per pattern name and made on first use under the lock. A pattern
    // that fails to compile is cached too, so it keeps returning false without being compiled
    // again.
    std::lock_guard lock(m_patterns_lock);
    auto& slot = m_patterns[name];
    if (!slot) {
      re2::RE2::Options opts;
      opts.set_log_errors(false);
      slot = std::make_shared<re2::RE2>(name, opts);
    }
    re = slot;
  }
  // The match runs outside the lock on the shared_ptr copy taken above.
  if (!re->ok()) return false;
  re2::StringPiece input(word);
  // Consume anchors only at the start, so "timer.*" matches "timer1" and the pattern need not
  // cover the whole word.
  return re2::RE2::Consume(&input, *re);
}

std::string CommandRecord::text() const {
  return fmt::format("<command {}>", names.empty() ? std::string("?") : names.front());
}

// ---- call ----

const Value& CommandCall::value(const std::string& key) const {
  // A missing key yields a reference to a static empty Value, so the returned reference never
  // dangles.
  static const Value none;
  auto it = values.find(key);
  return it == values.end() ? none : it->second;
}

bool CommandCall::once_per_line(const std::string& key) const {
  // emplace succeeds only for a key not yet in the map, so the first call per key in a line
  // returns true; without post_data it is always false.
  return post_data && post_data->emplace(key, true).second;
}

namespace detail {

void throw_pipe_mismatch(const std::string& pipe, const std::optional<std::string>& incoming,
                         const std::type_info& held, const std::type_info& expected) {
  throw EngineError(fmt::format("pipe '{}' expects {}, but the incoming value is {} of type '{}'", pipe,
                                readable_type_name(expected), readable_type_name(held),
                                incoming.value_or("None")));
}

}  // namespace detail

void CommandCall::print(const std::string& text) const {
  // print and error do nothing when the call has no channel.
  if (channel) channel->send(text);
}

void CommandCall::error(const std::string& text) const {
  if (channel) channel->send("[red][bold]" + text);
}

// ---- builder ----

CommandBuilder::CommandBuilder(Context& target, std::vector<std::string> names)
    : m_target(target), m_record(std::make_shared<CommandRecord>()) {
  m_record->names = std::move(names);
}

CommandBuilder& CommandBuilder::regex(bool on) {
  m_record->regex = on;
  return *this;
}
CommandBuilder& CommandBuilder::hidden(bool on) {
  m_record->hidden = on;
  return *this;
}
CommandBuilder& CommandBuilder::help(std::string text) {
  m_record->help = std::move(text);
  return *this;
}
CommandBuilder& CommandBuilder::long_help(std::string text) {
  m_record->long_help = std::move(text);
  return *this;
}
CommandBuilder& CommandBuilder::set_input(const std::string& t) {
  // This replaces the default list {nullopt}, so the command is then found only after that pipe,
  // no longer at the start of a line.
  m_record->input_types = {t};
  return *this;
}
CommandBuilder& CommandBuilder::set_output(const std::string& t) {
  m_record->output_type = t;
  return *this;
}
CommandBuilder& CommandBuilder::all_arguments_required(bool on) {
  m_record->all_arguments_required = on;
  return *this;
}

CommandBuilder& CommandBuilder::argument(std::string name, std::optional<Converter> t,
                                         std::optional<std::string> help) {
  ArgDef d;
  d.name = std::move(name);
  d.type = std::move(t);
  d.help = std::move(help);
  m_record->arguments.push_back(std::move(d));
  // m_last is the target of the modifier methods below; it always points at the element just
  // appended.
  m_last = &m_record->arguments.back();
  return *this;
}

CommandBuilder& CommandBuilder::option(std::string long_name, std::optional<char> short_name,
                                       std::optional<Converter> t, std::optional<std::string> help) {
  ArgDef d;
  d.name = std::move(long_name);
  d.is_option = true;
  d.short_name = short_name;
  d.help = std::move(help);
  // A bool-typed option becomes StoreTrue, so it takes no word and is set just by being present.
  if (t && t->name == "bool") d.action = OptionAction::StoreTrue;
  d.type = std::move(t);
  m_record->options.push_back(std::move(d));
  m_last = &m_record->options.back();
  return *this;
}

ArgDef& CommandBuilder::last() {
  // Calling a modifier before any argument or option throws instead of modifying nothing.
  if (!m_last) throw EngineError("no argument or option to modify");
  return *m_last;
}

CommandBuilder& CommandBuilder::default_value(Value v) {
  last().default_value = std::move(v);
  return *this;
}
CommandBuilder& CommandBuilder::nargs(int n) {
  last().nargs = n;
  // has_nargs makes the parser hand over a list even when n is 1.
  last().has_nargs = true;
  return *this;
}
CommandBuilder& CommandBuilder::parallel_cast() {
  last().parallel_cast = true;
  return *this;
}
CommandBuilder& CommandBuilder::store_const(Value v) {
  last().action = OptionAction::StoreConst;
  last().const_value = std::move(v);
  // The converter is switched to boolean, replacing any type given to option().
  last().type = type::boolean();
  return *this;
}
CommandBuilder& CommandBuilder::choices(std::vector<Value> values) {
  last().choices = std::move(values);
  return *this;
}

CommandRecordPtr CommandBuilder::finish(CommandHandler fn) {
  m_record->handler = std::move(fn);
  // Each input type is paired with each name; for example the defaults with names {"stop"} file
  // one entry, "command/None/stop", all pointing at the same record the builder returns.
  for (const auto& t : m_record->input_types)
    for (const auto& n : m_record->names) m_target.register_object("command/" + t.value_or("None") + "/" + n, m_record);
  return m_record;
}

}  // namespace corvel
