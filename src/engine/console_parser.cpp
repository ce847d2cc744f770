// The console language: splitting a line into chained commands, finding each command in the
// registries and filling its arguments and options from the words before its handler runs.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <span>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/run_stats.h"
#include "engine/text.h"
#include "engine/tokenizer.h"

namespace corvel {

namespace {

Value convert(const ArgDef& def, const Value& v) { return def.type ? def.type->one(v) : v; }

// A fixed list of values is the parser's to enforce, so handlers need not check again.
void check_choice(const ArgDef& def, const Value& v) {
  if (def.choices.empty() || std::find(def.choices.begin(), def.choices.end(), v) != def.choices.end()) return;
  std::vector<std::string> allowed;
  for (const auto& c : def.choices) allowed.push_back(c.str());
  throw CommandSyntaxError(fmt::format("{} must be one of {}", def.name, fmt::join(allowed, ", ")));
}

// A console line is not run when it is longer than this: the parser's memory stays small and a
// runaway paste cannot block the console.
constexpr size_t max_line = Engine::max_console_line;

// A line run by a command of another line (batch run, …) nests on the same thread; a line nested
// deeper than this is not run, so a batch entry that runs itself ends instead of overflowing the
// stack.
constexpr int max_line_nesting = 32;

// The tokens of one line, made once: each command of a chain takes the tokens after its word from
// here instead of tokenizing the rest of the line again (which made long chains quadratic).
class LineTokens {
public:
  explicit LineTokens(std::string_view line) : m_line(line) {}

  // The tokens of line[from, end). The cached ones serve when `from` lies between two of them (a
  // command word is followed by a blank, so it usually does); a word cut out of a quoted value, or
  // a shorter end, tokenizes the rest afresh.
  std::span<const Token> from(size_t from, size_t end) {
    if (m_from == std::string_view::npos || from < m_from || end != m_end) return retokenize(from, end);
    while (m_cursor < m_tokens.size() && m_tokens[m_cursor].start < from) ++m_cursor;
    if (m_cursor > 0 && m_tokens[m_cursor - 1].end > from) return retokenize(from, end);
    return std::span<const Token>(m_tokens).subspan(m_cursor);
  }

private:
  std::span<const Token> retokenize(size_t from, size_t end) {
    m_tokens = tokenize(m_line.substr(from, end - from), from);
    m_from = from;
    m_end = end;
    m_cursor = 0;
    return m_tokens;
  }

  std::string_view m_line;
  std::vector<Token> m_tokens;
  size_t m_from = std::string_view::npos;
  size_t m_end = 0;
  size_t m_cursor = 0;
};

struct Outcome {
  std::any value;
  std::optional<std::string> type;
  size_t next = 0;  // where the next command's text starts (the line's end when none may follow)
};

// Fills the command's values from the tokens after its word — line[rest_start, end) — and calls
// its handler.
Outcome run_command(const CommandRecord& rec, const std::string& word, std::string_view line, size_t rest_start,
                    size_t end, LineTokens& line_tokens, CommandCall& call) {
  struct Slot {
    const ArgDef* def;
    bool option_copy;
  };
  std::vector<Slot> slots;
  for (const auto& a : rec.arguments) slots.push_back({&a, false});
  size_t next = 0, insert_at = 0;
  int last_count = 1;
  std::map<std::string, std::vector<Value>> lists;
  std::map<std::string, const ArgDef*> defs;
  std::vector<std::string> order;
  auto list_of = [&](const ArgDef* d) -> std::vector<Value>& {
    if (!defs.count(d->name)) {
      defs[d->name] = d;
      order.push_back(d->name);
    }
    return lists[d->name];
  };
  for (const auto& s : slots) list_of(s.def);
  std::map<std::string, Value> option_values;

  auto tokens = line_tokens.from(rest_start, end);
  size_t rest_from = std::string::npos;
  size_t last_end = rest_start;
  for (const auto& tok : tokens) {
    if (tok.kind == Token::Kind::Value) {
      if (next >= slots.size()) {
        rest_from = tok.start;
        break;
      }
      const Slot slot = slots[next];
      const ArgDef& def = *slot.def;
      int count = def.nargs;
      last_count = count;
      Value v(tok.text);
      if (!def.parallel_cast && def.type) {
        try {
          v = def.type->one(v);
        } catch (const ConversionError& e) {
          if (count == -1) {
            rest_from = tok.start;
            break;
          }
          throw CommandSyntaxError(fmt::format("'{}' cannot be converted to {}: {}", tok.text, def.type_name(), e.what()));
        }
      }
      if (!def.parallel_cast) check_choice(def, v);
      auto& list = list_of(&def);
      list.push_back(std::move(v));
      last_end = tok.end;
      if (count != -1 && static_cast<int>(list.size()) % count == 0) {
        next += slot.option_copy ? static_cast<size_t>(count) : 1;
        insert_at = next;
      }
    } else {
      last_end = tok.end;
      const ArgDef* opt = nullptr;
      for (const auto& o : rec.options) {
        if ((tok.kind == Token::Kind::Opt && o.short_name && std::string(1, *o.short_name) == tok.text) ||
            (tok.kind == Token::Kind::Long && o.name == tok.text)) {
          opt = &o;
          break;
        }
      }
      if (!opt) continue;
      if (opt->action == OptionAction::StoreTrue) {
        option_values[opt->name] = Value(true);
      } else if (opt->action == OptionAction::StoreConst) {
        option_values[opt->name] = opt->const_value;
      } else {
        int copies = opt->nargs > 0 ? opt->nargs : 1;
        list_of(opt);
        slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(std::min(insert_at, slots.size())), copies, Slot{opt, true});
      }
      insert_at = next;
    }
  }
  if (last_count == -1) ++next;
  if (rec.all_arguments_required && next < slots.size()) throw CommandSyntaxError("Required arguments not provdied");
  for (size_t i = next; i < slots.size(); ++i) {
    const ArgDef& def = *slots[i].def;
    list_of(&def).push_back(def.default_value && !def.default_value->is_none() ? convert(def, *def.default_value) : Value());
  }
  for (const auto& o : rec.options) {
    if (o.default_value && !option_values.count(o.name) && (!defs.count(o.name) || lists[o.name].empty()))
      option_values[o.name] = o.default_value->is_none() ? Value() : convert(o, *o.default_value);
  }
  for (const auto& name : order) {
    const ArgDef& def = *defs[name];
    auto& list = lists[name];
    if (list.empty()) continue;
    if (def.parallel_cast && def.type && def.type->many) {
      if (def.nargs > 0 && static_cast<int>(list.size()) < def.nargs)
        throw CommandSyntaxError(fmt::format("Not enough values given for {}", name));
      call.values[name] = def.type->many(list);
    } else if (!def.has_nargs && list.size() == 1) {
      call.values[name] = list.front();
    } else if (!def.has_nargs && def.is_option) {
      // An option given more than once keeps its last value.
      call.values[name] = list.back();
    } else {
      call.values[name] = Value(ValueList{list, false});
    }
  }
  for (auto& [k, v] : option_values) call.values[k] = v;
  for (auto it = call.values.begin(); it != call.values.end();)
    it = it->second.is_none() ? call.values.erase(it) : std::next(it);

  const size_t rest_pos = rest_from != std::string::npos ? rest_from : std::min(last_end, end);
  call.set_rest(line.substr(rest_pos, end - rest_pos));
  call.command = word;
  CommandResult r = rec.handler(call);
  Outcome out;
  out.next = rec.output_type ? rest_pos : end;
  if (r.has_value()) {
    out.type = r.output_type();
    out.value = r.take_value();
  }
  return out;
}

}  // namespace

// The commands a word may name after each incoming type, gathered once per line and gathered again
// only when a registry or the set of active services changed (a command of the chain may activate
// a service, whose commands then count).
class Engine::CandidateCache {
public:
  using Entry = std::pair<std::string, CommandRecordPtr>;  // (name, record)
  explicit CandidateCache(Engine& engine) : m_engine(engine) {}

  const std::vector<Entry>& for_type(const std::optional<std::string>& type) {
    if (!current()) refresh();
    const std::string key = type.value_or("None");
    auto it = m_by_type.find(key);
    if (it != m_by_type.end()) return it->second;
    const std::string prefix = "command/" + key + "/";
    std::vector<Entry> found;
    auto take = [&](const Registry& registry) {
      for (auto& [path, obj] : registry.snapshot())
        if (path.starts_with(prefix))
          if (auto rec = std::dynamic_pointer_cast<CommandRecord>(obj)) found.emplace_back(path.substr(prefix.size()), rec);
    };
    for (const auto& [svc, version] : m_services) take(svc->own_registry());
    take(m_engine.m_registry);
    return m_by_type.emplace(key, std::move(found)).first->second;
  }

private:
  bool current() const {
    if (!m_valid || m_engine.m_registry.version() != m_engine_version ||
        m_engine.m_activations.load(std::memory_order_acquire) != m_activations)
      return false;
    for (const auto& [svc, version] : m_services)
      if (svc->own_registry().version() != version) return false;
    return true;
  }
  void refresh() {
    m_by_type.clear();
    m_services.clear();
    m_activations = m_engine.m_activations.load(std::memory_order_acquire);
    m_engine_version = m_engine.m_registry.version();
    for (const auto& [domain, svc] : m_engine.active_services_snapshot())
      m_services.emplace_back(svc, svc->own_registry().version());
    m_valid = true;
  }

  Engine& m_engine;
  bool m_valid = false;
  uint64_t m_engine_version = 0;
  uint64_t m_activations = 0;
  std::vector<std::pair<std::shared_ptr<Service>, uint64_t>> m_services;
  std::map<std::string, std::vector<Entry>> m_by_type;
};

std::any Engine::console(std::string_view text) { return console(text, root()); }

std::any Engine::console(std::string_view text, Context& context) {
  if (m_console_suspended) {
    std::string t(text);
    auto ch = channel("shutdown");
    size_t start = 0;
    while (start < t.size()) {
      size_t end = t.find('\n', start);
      std::string line = strip(t.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (!line.empty()) ch->send("Suspended command: " + line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return {};
  }
  // Complete lines; an over-long one is dropped as it comes and reported when it ends.
  struct Line {
    std::string text;
    bool too_long = false;
  };
  std::vector<Line> lines;
  {
    std::lock_guard lock(m_console_lock);
    size_t start = 0;
    for (;;) {
      size_t nl = text.find('\n', start);
      std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (!m_console_overflow && m_console_buffer.size() + piece.size() > max_line) {
        m_console_overflow = true;
        std::string().swap(m_console_buffer);
      }
      if (!m_console_overflow) m_console_buffer.append(piece);
      if (nl == std::string_view::npos) break;
      if (m_console_overflow) {
        lines.push_back({{}, true});
        m_console_overflow = false;
      } else {
        std::string_view line = m_console_buffer;
        while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({drop_invalid_utf8(line), false});  // a console line is UTF-8
        m_console_buffer.clear();
      }
      start = nl + 1;
    }
  }
  std::any result;
  for (const auto& line : lines) {
    if (line.too_long) {
      console_channel().send(fmt::format("[red][bold]Console line not run: longer than {} bytes", max_line));
      result.reset();
    } else {
      result = parse_line(line.text, context);
    }
  }
  return result;
}

std::string Engine::echo_text(const std::string& line) const {
  const size_t sp = line.find(' ');
  const std::string word = to_lower(line.substr(0, sp));
  if (word.empty() || sp == std::string::npos) return line;
  const std::string path = "command/None/" + word;
  auto record = std::dynamic_pointer_cast<CommandRecord>(m_registry.get(path));
  if (!record || !record->echo_filter)
    for (const auto& [domain, svc] : active_services_snapshot())
      if (auto own = std::dynamic_pointer_cast<CommandRecord>(svc->own_registry().get(path))) {
        record = own;
        break;
      }
  if (!record || !record->echo_filter) return line;
  return line.substr(0, sp + 1) + record->echo_filter(line.substr(sp + 1));
}

std::any Engine::parse_line(const std::string& raw, Context& context) {
  Channel& ch = console_channel();
  // Lines nest on one thread only: a command runs the lines it issues on its caller's thread.
  static thread_local int nesting = 0;
  if (nesting >= max_line_nesting) {
    ch.send(fmt::format("[red][bold]Line not run: command lines nested more than {} deep", max_line_nesting));
    return {};
  }
  ++nesting;
  struct Unnest {
    ~Unnest() { --nesting; }
  } unnest;
  std::string text = raw;
  if (!text.empty() && text.front() == '.') text.erase(0, 1);
  else ch.send("[blue][bold][raw]" + echo_text(text) + "[/raw]", Indent::None);

  std::vector<PostAction> post;
  std::map<std::string, std::any> post_data;
  std::any data;
  std::optional<std::string> data_type;
  auto t0 = std::chrono::steady_clock::now();
  std::string first_word;
  LineTokens line_tokens(text);
  CandidateCache candidates(*this);
  // The first command's text is the line as typed; every later one's is the rest, stripped.
  size_t pos = 0, end = text.size();
  while (pos < end) {
    const size_t sp = text.find(' ', pos);
    const size_t word_end = sp == std::string::npos || sp >= end ? end : sp;
    std::string word = to_lower(std::string_view(text).substr(pos, word_end - pos));
    const size_t rest_start = word_end < end ? word_end + 1 : end;
    if (first_word.empty()) first_word = word;

    bool ran = false;
    Outcome outcome;
    for (const auto& [name, rec] : candidates.for_type(data_type)) {
      if (rec->regex ? !rec->pattern_matches(name, word) : name != word) continue;
      CommandCall call;
      call.channel = &ch;
      call.context = &context;
      call.data = data;
      call.data_type = data_type;
      call.post = &post;
      call.post_data = &post_data;
      try {
        outcome = run_command(*rec, word, text, rest_start, end, line_tokens, call);
      } catch (const CommandMatchRejected&) {
        continue;
      } catch (const CommandSyntaxError& e) {
        std::string message = e.has_text() ? e.what() : rec->help.value_or("None");
        ch.send(fmt::format("[red][bold]Syntax error {}: {}", word, message));
        return {};
      } catch (const std::exception& e) {
        // No line may take the process down: a handler's own failure ends the line in red.
        ch.send(fmt::format("[red][bold]Command {} failed: {}", word, e.what()));
        return {};
      }
      ran = true;
      break;
    }
    if (!ran) {
      ch.send(fmt::format("[red][bold]{} is not a registered command in this context: {}", word,
                          data_type.value_or("Base")));
      return {};
    }
    data = std::move(outcome.value);
    data_type = outcome.type;
    // The rest, without blanks at either end.
    while (end > outcome.next && is_blank(text[end - 1])) --end;
    pos = outcome.next;
    while (pos < end && is_blank(text[pos])) ++pos;
    if (!data_type && pos < end) {
      ch.send(fmt::format("[red][bold]Command: {} terminated. Cannot chain remaining commands: {}", word,
                          std::string_view(text).substr(pos, end - pos)));
      return {};
    }
  }
  for (const auto& action : post) action(ch, data, data_type, post_data);
  if (m_config.stats && !first_word.empty())
    m_config.stats->record_command(first_word, std::chrono::steady_clock::now() - t0);
  return data;
}

}  // namespace corvel
