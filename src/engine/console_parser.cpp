// The console language: splitting a line into chained commands, finding each command in the
// registries and filling its arguments and options from the words before its handler runs.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>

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

struct Outcome {
  std::any value;
  std::optional<std::string> type;
  std::string remainder;
};

// Fills the command's values from its words and calls its handler.
Outcome run_command(const CommandRecord& rec, const std::string& word, const std::string& remainder,
                    CommandCall& call) {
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

  auto tokens = tokenize(remainder);
  size_t rest_from = std::string::npos;
  size_t last_end = 0;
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

  std::string rest = rest_from != std::string::npos ? remainder.substr(rest_from)
                                                    : (last_end < remainder.size() ? remainder.substr(last_end) : "");
  if (!strip(rest).empty()) {
    call.remainder = rest;
    call.args = split_blanks(rest);
  }
  call.command = word;
  CommandResult r = rec.handler(call);
  Outcome out;
  out.remainder = rec.output_type ? rest : std::string();
  if (r.has_value()) {
    out.type = r.output_type();
    out.value = r.take_value();
  }
  return out;
}

}  // namespace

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
  std::vector<std::string> lines;
  {
    std::lock_guard lock(m_console_lock);
    m_console_buffer.append(text);
    size_t pos;
    while ((pos = m_console_buffer.find('\n')) != std::string::npos) {
      std::string line = m_console_buffer.substr(0, pos);
      m_console_buffer.erase(0, pos + 1);
      while (!line.empty() && line.front() == '\r') line.erase(0, 1);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
  }
  std::any result;
  for (const auto& line : lines) result = parse_line(line, context);
  return result;
}

std::any Engine::parse_line(const std::string& raw, Context& context) {
  Channel& ch = console_channel();
  std::string text = raw;
  if (!text.empty() && text.front() == '.') text.erase(0, 1);
  else ch.send("[blue][bold][raw]" + text + "[/raw]", Indent::None);

  std::vector<PostAction> post;
  std::map<std::string, std::any> post_data;
  std::any data;
  std::optional<std::string> data_type;
  auto t0 = std::chrono::steady_clock::now();
  std::string first_word;
  while (!text.empty()) {
    size_t sp = text.find(' ');
    std::string word = to_lower(text.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : text.substr(sp + 1);
    if (first_word.empty()) first_word = word;
    std::string prefix = "command/" + data_type.value_or("None") + "/";
    std::vector<std::pair<std::string, RegistryObjectPtr>> candidates;
    for (const auto& [domain, svc] : active_services_snapshot())
      for (auto& e : svc->own_registry().snapshot())
        if (e.first.starts_with(prefix)) candidates.push_back(std::move(e));
    for (auto& e : m_registry.snapshot())
      if (e.first.starts_with(prefix)) candidates.push_back(std::move(e));

    bool ran = false;
    Outcome outcome;
    for (const auto& [path, obj] : candidates) {
      auto rec = std::dynamic_pointer_cast<CommandRecord>(obj);
      if (!rec) continue;
      std::string name = path.substr(prefix.size());
      if (rec->regex ? !rec->pattern_matches(name, word) : name != word) continue;
      CommandCall call;
      call.channel = &ch;
      call.context = &context;
      call.data = data;
      call.data_type = data_type;
      call.post = &post;
      call.post_data = &post_data;
      try {
        outcome = run_command(*rec, word, rest, call);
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
    text = strip(outcome.remainder);
    if (!data_type && !text.empty()) {
      ch.send(fmt::format("[red][bold]Command: {} terminated. Cannot chain remaining commands: {}", word, text));
      return {};
    }
  }
  for (const auto& action : post) action(ch, data, data_type, post_data);
  if (m_config.stats && !first_word.empty())
    m_config.stats->record_command(first_word, std::chrono::steady_clock::now() - t0);
  return data;
}

}  // namespace corvel
