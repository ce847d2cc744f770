// The console language in-process: chaining through typed pipes, defaults and fixed value lists
// applied by the parser, and the messages of lines that fail.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/tokenizer.h"
#include "support/process.h"

using namespace corvel;

namespace {

// The value that count, twice and show pass along the "counter" pipe.
struct Counter {
  int value;
};
const PipeType<Counter> counter_pipe{"counter"};
// Has the same name as counter_pipe but carries a string; misread reads a Counter value through
// it.
const PipeType<std::string> word_pipe{"counter"};  // the same name with another type: a mistake

// An engine with its settings in a temporary folder, a manual clock and ANSI output off, so the
// collected console lines are plain text.
struct ParserEngine {
  corvel::testing::TempDir dir;
  ManualClock clock;
  std::unique_ptr<Engine> engine;
  std::vector<std::string> out;

  ParserEngine() {
    EngineConfig c;
    c.settings_file = dir.path() + "/Corvel.cfg";
    c.clock = &clock;
    c.ansi = false;
    engine = std::make_unique<Engine>(std::move(c));
    engine->console_channel().watch([this](std::string_view t) { out.emplace_back(t); });
    Context& root = engine->root();
    // With no options, start is 10 and mode is "up", so count hands on 11; with mode "down" it
    // hands on start minus 1.
    root.console_command("count")
        .output(counter_pipe)
        .option("start", 's', type::whole(), "first value")
        .default_value(10)
        .option("mode", 'm', type::text(), "how to count")
        .choices(std::vector<Value>{"up", "down"})
        .default_value("up")
        .handler([](CommandCall& call) -> CommandResult {
          int start = static_cast<int>(call.get<int64_t>("start"));
          return counter_pipe(Counter{call.get<std::string>("mode") == "up" ? start + 1 : start - 1});
        });
    root.console_command("show").input(counter_pipe).help("show the count").handler([](CommandCall& call) {
      call.print("count " + std::to_string(call.input(counter_pipe).value));
    });
    // Multiplies the incoming count by factor, which may only be 2 or 3 and defaults to 2.
    root.console_command("twice")
        .input(counter_pipe)
        .output(counter_pipe)
        .argument("factor", type::whole(), "multiplier")
        .choices(std::vector<int64_t>{2, 3})
        .default_value(2)
        .handler([](CommandCall& call) -> CommandResult {
          return counter_pipe(Counter{call.input(counter_pipe).value * static_cast<int>(call.get<int64_t>("factor"))});
        });
    root.console_command("misread").input(counter_pipe).handler([](CommandCall& call) {
      call.print(call.input(word_pipe));
    });
  }
  // The last line written, without the time stamp.
  std::string last() const {
    // Drops everything up to the first "] ", the stamp; a line without one is returned whole.
    const std::string& l = out.back();
    auto at = l.find("] ");
    return at == std::string::npos ? l : l.substr(at + 2);
  }
};

}  // namespace

TEST(ConsoleParser, ValuesFlowThroughTypedPipesAndDefaultsComeFromTheDeclaration) {
  ParserEngine p;
  p.engine->console(".count show\n");
  EXPECT_EQ(p.last(), "count 11") << "both option defaults reach the handler";
  // The value 5 counts down to 4, twice 3 gives 12, and show prints that value.
  p.engine->console(".count -s 5 -m down twice 3 show\n");
  EXPECT_EQ(p.last(), "count 12");
  // 11 times the default factor 2 gives 22, which console returns as a std::any when no command
  // consumes it.
  auto handed_on = p.engine->console(".count twice\n");  // the argument's default; the line's value
  ASSERT_TRUE(std::any_cast<Counter>(&handed_on));
  EXPECT_EQ(std::any_cast<Counter>(handed_on).value, 22);
}

TEST(ConsoleParser, AFixedListIsEnforcedWithTheAllowedValuesNamed) {
  ParserEngine p;
  // A value outside the fixed list is refused, and the message lists every allowed value in
  // declaration order.
  p.engine->console(".count -m sideways show\n");
  EXPECT_EQ(p.last(), "Syntax error count: mode must be one of up, down");
  p.engine->console(".count twice 4 show\n");
  EXPECT_EQ(p.last(), "Syntax error twice: factor must be one of 2, 3");
  // "0x3" converts to 3 before the list check, so 11 times 3 gives 33.
  p.engine->console(".count twice 0x3 show\n");
  EXPECT_EQ(p.last(), "count 33") << "compared after conversion";
}

TEST(ConsoleParser, APipeOfAnotherTypeIsReportedAsTheHandlersFailure) {
  ParserEngine p;
  // The mismatch is caught inside the handler's input read, and the message names both the
  // expected and the incoming types.
  p.engine->console(".count misread\n");
  EXPECT_EQ(p.last(),
            "Command misread failed: pipe 'counter' expects std::string, but the incoming value is "
            "(anonymous namespace)::Counter of type 'counter'");
}

TEST(Tokenizer, SplitsOptionsValuesAndQuotes) {
  struct Row {
    const char* text;
    std::vector<std::string> tokens;  // "-x" option, "--x" long, else value
  };
  // A short-option cluster splits into options, and "-a5" splits into an option and a value. A
  // comma separates tokens. A quote groups only at the start of a token, and an unclosed quote
  // stays as text.
  const Row rows[] = {
      {"-ab 5", {"-a", "-b", "5"}},
      {"-5", {"-5"}},
      {"-a5", {"-a", "5"}},
      {"a, b", {"a", "b"}},
      {"\"x y\" z", {"x y", "z"}},
      {"\"\"", {""}},
      {"ab\"c d\"", {"ab\"c", "d\""}},
      {"\"open quote", {"\"open", "quote"}},
      {"--path=/x", {"--path=/x"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::vector<std::string> got;
    for (const auto& t : tokenize(r.text)) {
      if (t.kind == Token::Kind::Opt) got.push_back("-" + t.text);
      else if (t.kind == Token::Kind::Long) got.push_back("--" + t.text);
      else got.push_back(t.text);
    }
    EXPECT_EQ(got, r.tokens);
  }
}

TEST(Converters, WholeNumbersAndRanges) {
  struct Row {
    const char* text;
    std::optional<int64_t> value;
  };
  // The prefixes 0x, 0b and 0o are accepted, x in either case, as are single underscores between
  // digits. "0" and "00" parse, but "010", a double underscore, letters and the empty string
  // throw.
  const Row rows[] = {{"0x1F", 31}, {"0X1f", 31}, {"0b101", 5}, {"0o17", 15}, {"-12", -12}, {"1_000", 1000},
                      {"0", 0},     {"00", 0},    {"010", {}},  {"1__0", {}}, {"x", {}},    {"", {}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    if (r.value) EXPECT_EQ(parse_whole_number(r.text), *r.value);
    else EXPECT_THROW(parse_whole_number(r.text), ConversionError);
  }
  // The range includes both ends: 253 passes, 254 fails with the message checked below, and -1
  // falls below the lower end.
  auto conv = type::ranged_int(0, 253);
  EXPECT_EQ(conv.one(Value("253")).as_int(), 253);
  try {
    conv.one(Value("254"));
    FAIL();
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "value must not be greater than 253");
  }
  EXPECT_THROW(conv.one(Value("-1")), ConversionError);
}
