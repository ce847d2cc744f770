#pragma once
// Console commands: the record filed under 'command/<input type>/<name>', its argument and option
// definitions, the converters that turn words into values, and the builder every part uses to
// register a command:
//
//   root.console_command("timer.*").regex().help("run the command …")
//       .argument("times", type::text(), "Number of times this timer should execute")
//       .argument("duration", type::real(), "Interval between runs")
//       .option("off", 'o', type::flag(), "Turn this timer off")
//       .handler([&](CommandCall& call) -> CommandResult { … });
//
// Chaining types are typed handles, declared once like signals:
//
//   inline const PipeType<std::shared_ptr<CanBus>> can_pipe{"can"};
//   root.console_command("stop").input(can_pipe).output(can_pipe)
//       .handler([](CommandCall& call) -> CommandResult {
//         auto bus = call.input(can_pipe);
//         …
//         return can_pipe(bus);
//       });
//
// A default (.default_value) and a fixed list of values (.choices) are stated once here and applied
// by the parser: the handler reads the default through call.get(), and a word outside the list is a
// syntax error naming the allowed values.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/registry.h"
#include "engine/value.h"

namespace re2 {
class RE2;
}

namespace corvel {

class Channel;
class Context;

// Turns a word (or an already converted value) into a value; throws ConversionError with the text
// of the failure. `name` is shown in messages and help ("str", "int", "float", "bool", "ranged_int").
struct Converter {
  std::string name = "str";
  std::function<Value(const Value&)> one;
  // For parallel_cast: converts every collected word at once.
  std::function<Value(const std::vector<Value>&)> many;
};

namespace type {
Converter text();
Converter whole();     // base prefixes 0x/0o/0b, sign, underscores; "010" is rejected
Converter real();
Converter boolean();
Converter ranged_int(std::optional<int64_t> min, std::optional<int64_t> max);
// Marker for store_true options (the builder sets the action).
Converter flag();
}  // namespace type

// Reads a whole number as the language does; throws ConversionError.
int64_t parse_whole_number(std::string_view text);

enum class OptionAction { Store, StoreTrue, StoreConst };

struct ArgDef {
  std::string name;
  std::optional<Converter> type;      // absent: the word unchanged
  std::optional<std::string> help;
  std::optional<Value> default_value;
  bool has_nargs = false;
  int nargs = 1;                      // -1 means "*"
  bool parallel_cast = false;
  // Options only.
  bool is_option = false;
  std::optional<char> short_name;
  OptionAction action = OptionAction::Store;
  Value const_value;
  std::vector<Value> choices;

  std::string type_name() const { return type ? type->name : "str"; }
};

class CommandCall;
template <class T>
struct PipeType;

// What a handler returns: nothing (the chain ends) or a value of a chaining type, made by the
// pipe: `return can_pipe(bus);`.
class CommandResult {
public:
  CommandResult() = default;
  bool has_value() const { return m_has; }
  const std::string& output_type() const { return m_type; }
  // The handed-on value, type-erased; read it back through its pipe (CommandCall::input).
  std::any take_value() { return std::move(m_value); }

private:
  template <class T>
  friend struct PipeType;
  CommandResult(std::string type, std::any value) : m_has(true), m_type(std::move(type)), m_value(std::move(value)) {}
  bool m_has = false;
  std::string m_type;
  std::any m_value;
};

// A chaining type: its name files the commands that may follow ('command/<name>/<word>'), T is the
// value handed on. Declare each once, `inline const PipeType<T> x_pipe{"x"};`.
template <class T>
struct PipeType {
  std::string name;
  CommandResult operator()(T value) const { return CommandResult(name, std::any(std::move(value))); }
};

namespace detail {
[[noreturn]] void throw_pipe_mismatch(const std::string& pipe, const std::optional<std::string>& incoming,
                                      const std::type_info& held, const std::type_info& expected);
}  // namespace detail

using CommandHandler = std::function<CommandResult(CommandCall&)>;
using PostAction = std::function<void(Channel&, const std::any& value, const std::optional<std::string>& type,
                                      const std::map<std::string, std::any>& post_data)>;

class CommandRecord final : public RegistryObject {
public:
  std::vector<std::string> names;
  CommandHandler handler;
  std::optional<std::string> help;
  std::optional<std::string> long_help;
  bool regex = false;
  bool hidden = false;
  std::vector<std::optional<std::string>> input_types{std::nullopt};
  std::optional<std::string> output_type;
  bool all_arguments_required = false;
  std::vector<ArgDef> arguments;
  std::vector<ArgDef> options;

  // For pattern commands: whether the registered pattern `name` matches at the start of `word`.
  bool pattern_matches(const std::string& name, const std::string& word) const;

  std::string text() const override;
  std::string type_name() const override { return "CommandRecord"; }

private:
  mutable std::map<std::string, std::shared_ptr<re2::RE2>> m_patterns;
  mutable std::mutex m_patterns_lock;  // guards m_patterns
};
using CommandRecordPtr = std::shared_ptr<CommandRecord>;

// What a handler receives.
class CommandCall {
public:
  std::string command;                      // the word as typed, lower case
  Channel* channel = nullptr;               // the console channel
  Context* context = nullptr;               // the context the line runs in
  std::any data;                            // the incoming value; read it with input(pipe)
  std::optional<std::string> data_type;     // absent at the start of a line
  std::vector<PostAction>* post = nullptr;
  std::map<std::string, std::any>* post_data = nullptr;
  std::map<std::string, Value> values;      // arguments and options that have a value
  std::optional<std::string> remainder;     // present when words remain
  std::vector<std::string> args;            // the remainder split at runs of blanks

  bool has(const std::string& key) const {
    auto it = values.find(key);
    return it != values.end() && !it->second.is_none();
  }
  const Value& value(const std::string& key) const;
  template <class T>
  T get(const std::string& key) const { return value(key).get<T>(); }
  template <class T>
  T get_or(const std::string& key, T fallback) const { return has(key) ? get<T>(key) : fallback; }
  bool flag(const std::string& key) const { return has(key) && value(key).is_bool() && value(key).as_bool(); }

  // The incoming value of the command's input pipe. A value of another type is a programming
  // error (two pipes of one name): EngineError naming the pipe and both types.
  template <class T>
  T input(const PipeType<T>& pipe) const {
    const T* v = data_type == pipe.name ? std::any_cast<T>(&data) : nullptr;
    if (!v) detail::throw_pipe_mismatch(pipe.name, data_type, data.type(), typeid(T));
    return *v;
  }

  // True the first time in this line that `key` is given, false afterwards: for messages a chain
  // should show once ("No CAN bus").
  bool once_per_line(const std::string& key) const;

  // Writes to the console channel (markup allowed).
  void print(const std::string& text) const;
  void error(const std::string& text) const;  // red bold
};

// Registration target: the engine (through the root context) or a service.
class CommandBuilder {
public:
  CommandBuilder(Context& target, std::vector<std::string> names);

  CommandBuilder& regex(bool on = true);
  CommandBuilder& hidden(bool on = true);
  CommandBuilder& help(std::string text);
  CommandBuilder& long_help(std::string text);
  // The pipe after which the command may stand (default: the start of a line).
  template <class T>
  CommandBuilder& input(const PipeType<T>& pipe) {
    return set_input(pipe.name);
  }
  template <class T>
  CommandBuilder& output(const PipeType<T>& pipe) {
    return set_output(pipe.name);
  }
  CommandBuilder& all_arguments_required(bool on = true);

  CommandBuilder& argument(std::string name, std::optional<Converter> type = std::nullopt,
                           std::optional<std::string> help = std::nullopt);
  CommandBuilder& option(std::string long_name, std::optional<char> short_name,
                         std::optional<Converter> type = std::nullopt,
                         std::optional<std::string> help = std::nullopt);
  // Modifiers of the definition written last.
  CommandBuilder& default_value(Value v);
  CommandBuilder& nargs(int n);  // -1 for "*"
  CommandBuilder& parallel_cast();
  CommandBuilder& store_const(Value v);
  // The only values the parser accepts (compared after conversion).
  CommandBuilder& choices(std::vector<Value> values);
  template <class T>
  CommandBuilder& choices(const std::vector<T>& values) {
    return choices(std::vector<Value>(values.begin(), values.end()));
  }

  // Registers the command and returns its record.
  template <class F>
  CommandRecordPtr handler(F&& fn) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, CommandCall&>>) {
      return finish([fn = std::forward<F>(fn)](CommandCall& call) mutable -> CommandResult {
        fn(call);
        return {};
      });
    } else {
      return finish(CommandHandler(std::forward<F>(fn)));
    }
  }

private:
  CommandBuilder& set_input(const std::string& type);
  CommandBuilder& set_output(const std::string& type);
  CommandRecordPtr finish(CommandHandler fn);
  ArgDef& last();
  Context& m_target;
  std::shared_ptr<CommandRecord> m_record;
  ArgDef* m_last = nullptr;
};

}  // namespace corvel
