// Unit tests of the kernel pieces: markup, channels, the tokenizer and converters, signals, jobs,
// lookups, services, plug-ins and choices. Engines here are never run: stages, passes and the
// clock are driven by hand.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/markup.h"
#include "engine/settings.h"
#include "engine/tokenizer.h"

using namespace corvel;

namespace {

// Keeps the expected strings short; each call yields the escape sequence for one SGR code.
std::string esc(int code) { return ansi_sgr(code); }

// Owns an Engine whose settings file lives in a fresh temporary directory and whose clock is
// manual, so time moves only when a test calls advance.
struct TestEngine {
  // Joins the process id with a per-process counter bumped on each construction, so engines in one
  // run never share a directory; the third one in process 1234 uses corvel-kernel-1234-2.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("corvel-kernel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Declared before engine, so members are destroyed in reverse order and the clock outlives the
  // engine that holds a pointer to it.
  ManualClock clock;
  std::unique_ptr<Engine> engine;
  static inline int counter = 0;

  TestEngine() {
    EngineConfig c;
    c.settings_file = dir / "Corvel.cfg";
    c.clock = &clock;
    engine = std::make_unique<Engine>(std::move(c));
  }
  ~TestEngine() {
    // Resetting first makes the engine go away before the directory holding its settings file is
    // removed.
    engine.reset();
    std::filesystem::remove_all(dir);
  }
  Engine& operator*() { return *engine; }
  Engine* operator->() { return engine.get(); }
};

}  // namespace

TEST(Markup, ConvertsTagsRawSectionsAndLeavesUnknownWords) {
  struct Row {
    const char* in;
    std::string ansi;
    std::string plain;
  };
  // Tags match case-insensitively, [raw] keeps tags as text up to [/raw] or the end of input, and
  // an unknown word such as [foo] passes through unchanged.
  const Row rows[] = {
      {"[red]x[normal]", esc(0) + esc(31) + "x" + esc(0) + esc(0), "x"},
      {"[RED]x", esc(0) + esc(31) + "x" + esc(0), "x"},
      {"[raw][red][/raw]", esc(0) + "[red]" + esc(0), "[red]"},
      {"[foo]", esc(0) + "[foo]" + esc(0), "[foo]"},
      {"[bg-bright-blue]a[/bold]", esc(0) + esc(104) + "a" + esc(22) + esc(0), "a"},
      {"[bright-white][bg-green]", esc(0) + esc(97) + esc(42) + esc(0), ""},
      {"[raw]to end", esc(0) + "to end" + esc(0), "to end"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(markup_to_ansi(r.in), r.ansi);
    EXPECT_EQ(markup_to_plain(r.in), r.plain);
  }
  EXPECT_FALSE(has_markup("[foo] plain"));
  EXPECT_TRUE(has_markup("a [dim]b"));
}

TEST(Channel, FormatsIndentsAndReplaysItsBuffer) {
  auto ch = std::make_shared<Channel>("test", 3, false, true);
  std::vector<std::string> seen;
  // This message is sent with the two extra flags and is not among the three lines replayed below.
  ch->send("[red]x[normal]", false, true);
  ch->send("a\n\nb");
  ch->send("");
  ch->send("last\n");
  // Watching replays the buffered messages into the new callback at once, which fills seen without
  // any further send.
  ch->watch([&](std::string_view t) { seen.emplace_back(t); });
  ASSERT_EQ(seen.size(), 3u);
  // Every line of a multi-line message gets the indent, the blank middle line included. An empty
  // message stays empty, and a trailing newline is kept without indenting after it.
  EXPECT_EQ(seen[0], "     a\n     \n     b");
  EXPECT_EQ(seen[1], "");
  EXPECT_EQ(seen[2], "     last\n");
  EXPECT_TRUE(ch->listened());
  Channel silent("silent");
  EXPECT_FALSE(silent.listened());
  auto stamped = std::make_shared<Channel>("stamped", 1, true, true);
  stamped->send("plain");
  // at(0) throws if nothing was buffered, so this line also checks that the send was kept.
  auto line = stamped->buffered_lines().at(0);
  EXPECT_TRUE(line.starts_with("    [")) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << "no markup in the message, so no escape sequences";
}

TEST(Channel, UnwatchingAStrangerIsAValueError) {
  Channel ch("c");
  auto token = ch.watch([](std::string_view) {});
  ch.unwatch(token);
  // After the first unwatch the token is unknown, so a second unwatch is refused.
  EXPECT_THROW(ch.unwatch(token), ValueError);
}

TEST(Tokenizer, SplitsOptionsValuesAndQuotes) {
  struct Row {
    const char* text;
    std::vector<std::string> tokens;  // "-x" option, "--x" long, else value
  };
  // "-ab 5" splits into the single-letter options a and b plus the value 5, and "-a5" gives option
  // a and value 5. A comma separates like a space, and "\"\"" yields one empty value. Quotes group
  // only at the start of a token, so ab"c d" and an unclosed quote stay literal.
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
      // Prefixing dashes by kind lets each row compare options, long options and values as one
      // list of strings.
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
  // The 0x, 0b and 0o prefixes work in either case, and single underscores may separate digits. A
  // leading zero before other digits, doubled underscores, letters and the empty string all fail,
  // while "00" still reads as 0.
  const Row rows[] = {{"0x1F", 31}, {"0X1f", 31}, {"0b101", 5}, {"0o17", 15}, {"-12", -12}, {"1_000", 1000},
                      {"0", 0},     {"00", 0},    {"010", {}},  {"1__0", {}}, {"x", {}},    {"", {}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    if (r.value) EXPECT_EQ(parse_whole_number(r.text), *r.value);
    else EXPECT_THROW(parse_whole_number(r.text), ConversionError);
  }
  // Both bounds are inclusive: 253 passes, while 254 and -1 fail.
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

TEST(Signals, DeliverInQueueOrderAndApplyChangesBeforeThePass) {
  SignalHub hub;
  std::vector<std::string> got;
  SignalType<int> num{"num"};
  auto id = hub.listen(num, nullptr, [&](const std::string& origin, int v) {
    got.push_back(origin + ":" + std::to_string(v));
    if (v == 1) hub.emit(num, "/", 3);  // queued during the pass: delivered in the same pass
  });
  hub.emit(num, "a", 1);
  hub.emit(num, "b", 2);
  // a:1 runs first and queues /:3 behind b:2, so this single pass delivers a:1, b:2 and /:3 in
  // that order.
  hub.process_queue();
  EXPECT_EQ(got, (std::vector<std::string>{"a:1", "b:2", "/:3"}));

  got.clear();
  hub.listen(num, nullptr, [&](const std::string&, int v) { got.push_back("second"); });
  hub.emit(num, "x", 5);
  hub.unlisten("num", id);  // removed before the pass: not called
  hub.process_queue();
  EXPECT_EQ(got, (std::vector<std::string>{"second"}));
  // process_queue reports whether anything was pending, and the pass above emptied the queue.
  EXPECT_FALSE(hub.process_queue()) << "nothing pending";
}

TEST(Signals, DetachingAnOwnerDropsItsListenersBeforeQueuedSignals) {
  SignalHub hub;
  int owner_tag = 0, calls = 0;
  hub.listen("s", [&](const std::string&, const std::any&) { ++calls; }, &owner_tag);
  hub.listen("s", [&](const std::string&, const std::any&) { ++calls; }, &owner_tag);
  hub.process_queue();
  hub.signal("s", "/", {});
  // The signal is already queued, yet detaching both same-owner listeners before the pass means no
  // one receives it.
  hub.detach_owner(&owner_tag);
  hub.process_queue();
  EXPECT_EQ(calls, 0);
}

TEST(Signals, AHandlerErrorEndsThePassAndIsReported) {
  int reports = 0;
  SignalHub hub([&](std::exception_ptr, const std::string&) { ++reports; });
  int later = 0;
  hub.listen("bad", [](const std::string&, const std::any&) { throw std::runtime_error("boom"); });
  hub.listen("ok", [&](const std::string&, const std::any&) { ++later; });
  hub.signal("bad", "/", {});
  hub.signal("ok", "/", {});
  // The throwing handler is reported once and ends this pass, so the queued "ok" signal waits.
  hub.process_queue();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(later, 0);
  hub.process_queue();
  EXPECT_EQ(later, 1) << "the rest goes with the next pass";
}

TEST(Scheduler, RunsJobsAnIntervalAfterEachRunAndDropsFinishedOnes) {
  ManualClock clock;
  Scheduler s(clock, {}, {});
  int runs = 0;
  // With interval 0.5 and a limit of 3, the job is due at 0.5, 1.0 and 1.5 and is then dropped.
  auto job = s.schedule(std::make_shared<Job>("j", [&] { ++runs; }, 0.5, 3));
  s.run_pass(JobClass::Both);
  EXPECT_EQ(runs, 0) << "not due before one interval";
  for (int i = 1; i <= 3; ++i) {
    clock.advance(0.5);
    s.run_pass(JobClass::Both);
    EXPECT_EQ(runs, i);
  }
  // The finished job is no longer found, and the later pass at 2.5 does not run it.
  EXPECT_EQ(s.find(std::string("j")), nullptr);
  clock.advance(1.0);
  s.run_pass(JobClass::Both);
  EXPECT_EQ(runs, 3);
}

TEST(Scheduler, DuplicatesCancelPredicatesAndClasses) {
  ManualClock clock;
  std::vector<std::string> printed;
  Scheduler s(clock, {}, [&](const std::string& t) { printed.push_back(t); });
  int a = 0, b = 0, main_runs = 0;
  bool allowed = false;
  auto first = s.schedule(std::make_shared<Job>("dup", [&] { ++a; }, 1.0));
  // schedule returns the existing job and prints a duplicate message. The new function never runs,
  // so b only ever counts the gated job.
  auto second = s.schedule(std::make_shared<Job>("dup", [&] { ++b; }, 1.0));
  EXPECT_EQ(second, first);
  EXPECT_EQ(printed, std::vector<std::string>{"Duplicate job dup"});
  // The predicate is checked before each run, and the job waits while it returns false.
  s.schedule(std::make_shared<Job>("gated", [&] { ++b; }, 1.0, std::nullopt, false, [&] { return allowed; }));
  // The fifth argument true makes this a main-thread job, which runs only in passes of class Both.
  s.schedule(std::make_shared<Job>("main", [&] { ++main_runs; }, 1.0, std::nullopt, true));
  clock.advance(1.0);
  s.run_pass(JobClass::Default);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0) << "predicate false";
  EXPECT_EQ(main_runs, 0) << "main-thread job not in a default pass";
  allowed = true;
  first->cancel();
  // The clock stays at 1.0: the gated and main jobs were already due and only held back, so they
  // run now.
  s.run_pass(JobClass::Both);
  EXPECT_EQ(b, 1) << "runs on the first pass after the predicate turns true";
  EXPECT_EQ(main_runs, 1);
  clock.advance(1.0);
  // At 2.0 the cancelled job would be due again, but it does not run and is dropped.
  s.run_pass(JobClass::Both);
  EXPECT_EQ(a, 1) << "cancelled";
  EXPECT_EQ(s.find(std::string("dup")), nullptr);
}

TEST(ConsoleFunction, ExpandsPlaceholders) {
  // index 2 and remaining 1 fill the placeholders, and doubled braces give a literal {x}.
  EXPECT_EQ(expand_placeholders("echo {index}/{remaining} {{x}}", 2, 1), "echo 2/1 {x}");
  EXPECT_THROW(expand_placeholders("echo {other}", 1, 0), ValueError);
}

TEST(Engine, TimerNamesTakeTheFirstFreeNumber) {
  TestEngine e;
  e->set_timer("echo a\n", std::nullopt);
  e->set_timer("echo b\n", "timer3");
  auto t = e->set_timer("echo c\n", std::nullopt);
  // The third timer gets timer2, the lowest number still free after the first unnamed timer.
  EXPECT_EQ(t->job_name(), std::optional<std::string>("timer2"));
  // A given name is stored with the timer prefix.
  EXPECT_EQ(e->set_timer("echo d\n", "x")->job_name(), std::optional<std::string>("timerx"));
}

TEST(Engine, LookupListenersHearBurstsOnce) {
  TestEngine e;
  std::vector<size_t> calls;
  int owner = 0;
  e->add_lookup("pane/", [&](const Matches& now, const Matches*) { calls.push_back(now.size()); }, &owner);
  for (int i = 0; i < 10; ++i) e->register_object("pane/p" + std::to_string(i), std::make_shared<BoxedValue>(i));
  // Ten registrations before one processing step reach the listener as a single call with all 10
  // matches.
  e->process_lookups();
  EXPECT_EQ(calls, std::vector<size_t>{10});
  e->register_object("pane/p0", std::make_shared<BoxedValue>(0));  // an equal value: no change
  e->process_lookups();
  EXPECT_EQ(calls.size(), 1u);
  // A feature change outside pane/ does not call the lookup listener.
  e->set_feature("can");
  e->process_lookups();
  EXPECT_EQ(calls.size(), 1u);
  // has_feature needs every listed feature, and wx was never set.
  EXPECT_TRUE(e->has_feature({"can"}));
  EXPECT_FALSE(e->has_feature({"can", "wx"}));
}

namespace {

// Records each hook name as it is called, so tests can check the order.
class RecordingService : public Service {
public:
  using Service::Service;
  std::vector<std::string> hooks;
  void service_added(const HookArgs&) override { hooks.push_back("added"); }
  void service_attach(const HookArgs&) override { hooks.push_back("attach"); }
  void service_detach(const HookArgs&) override { hooks.push_back("detach"); }
  void service_assigned(const HookArgs&) override { hooks.push_back("assigned"); }
};

// Has no detach hook; it is used as a late delegate of a service.
struct Delegate : LifecycleObject {
  std::vector<std::string> hooks;
  void service_added(const HookArgs&) override { hooks.push_back("added"); }
  void service_attach(const HookArgs&) override { hooks.push_back("attach"); }
  void service_assigned(const HookArgs&) override { hooks.push_back("assigned"); }
};

}  // namespace

TEST(Engine, ServicesActivateSwapCommandsAndSignal) {
  TestEngine e;
  auto a = std::make_shared<RecordingService>(*e, "dev/a");
  auto b = std::make_shared<RecordingService>(*e, "dev/b");
  e->register_as_context(a);
  e->register_as_context(b);
  a->console_command("which").handler([](CommandCall& c) { c.print("a"); });
  b->console_command("which").handler([](CommandCall& c) { c.print("b"); });
  std::vector<std::string> activations;
  // The activation signal for dev carries a one-element tuple holding the activated service.
  e->signals().listen("activate;dev", [&](const std::string&, const std::any& p) {
    activations.push_back(std::get<0>(std::any_cast<std::tuple<ServicePtr>>(p))->path());
  });
  // b joins the same path second; only a activates, and b sits at index 1.
  e->add_service("dev", a);
  e->add_service("dev", b);
  e->signals().process_queue();
  EXPECT_EQ(activations, std::vector<std::string>{"dev/a"}) << "only the first service activates";
  EXPECT_EQ(e->active_service("dev"), a);
  std::vector<std::string> out;
  e->console_channel().watch([&](std::string_view t) { out.emplace_back(t); });
  // The dot command goes to the active service's handler, so this prints a, and the call after
  // switching prints b.
  e->console(".which\n");
  e->activate_service_index("dev", 1);
  e->activate_service_index("dev", 1);  // already active: nothing
  e->console(".which\n");
  e->signals().process_queue();
  ASSERT_GE(out.size(), 2u);
  EXPECT_NE(out[out.size() - 2].find(" a"), std::string::npos);
  EXPECT_NE(out.back().find(" b"), std::string::npos);
  EXPECT_EQ(activations, (std::vector<std::string>{"dev/a", "dev/b"}));
  // a was added, attached as the active service, then detached when b took over.
  EXPECT_EQ(a->hooks, (std::vector<std::string>{"added", "attach", "detach"}));
  // Index 1 is b, the active service here; destroying it throws PermissionError.
  EXPECT_THROW(e->destroy_service_index("dev", 1), PermissionError);
  EXPECT_THROW(e->activate_service_index("dev", 5), IndexError);

  Delegate d;
  e->activate("dev", b, true);
  b->hooks.clear();
  // A delegate added after the hooks have run is given added, attach and assigned at once.
  b->add_service_delegate(d);
  EXPECT_EQ(d.hooks, (std::vector<std::string>{"added", "attach", "assigned"}));
  EXPECT_TRUE(b->hooks.empty()) << "a late delegate does not repeat the owner's hooks";

  // Shutting a down removes it from dev, leaving b.
  e->set_service_lifecycle(*a, ServiceLifecycle::Shutdown);
  EXPECT_EQ(e->services("dev").size(), 1u);
}

namespace {

// Logs each stage it sees under its name, hands the engine its children when probed, and asks to
// be withdrawn at Invalidate only when withdraw is true.
struct OrderPlugin : Plugin {
  std::string m_name;
  std::vector<std::string>* log;
  bool withdraw;
  std::vector<PluginPtr> children;
  OrderPlugin(std::string n, std::vector<std::string>* l, bool w = false) : m_name(std::move(n)), log(l), withdraw(w) {}
  std::string name() const override { return m_name; }
  std::vector<PluginPtr> probe_plugins(Engine&) override { return children; }
  bool engine_stage(Engine&, EngineLifecycle stage) override {
    log->push_back(m_name + "@" + stage_name(stage));
    return stage == EngineLifecycle::Invalidate && withdraw;
  }
};

}  // namespace

TEST(Engine, PluginsRunLastAddedFirstAndWithdrawAtInvalidate) {
  TestEngine e;
  std::vector<std::string> log;
  auto parent = std::make_shared<OrderPlugin>("parent", &log, true);
  parent->children = {std::make_shared<OrderPlugin>("one", &log), std::make_shared<OrderPlugin>("two", &log)};
  e->add_plugin(parent);
  // Probing adds both children, giving one, two, parent.
  ASSERT_EQ(e->engine_plugins().size(), 3u);
  EXPECT_EQ(e->engine_plugins()[0]->name(), "one");
  EXPECT_EQ(e->engine_plugins()[2]->name(), "parent");
  // Reaching Invalidate runs PreCLI and CLI first, and each stage walks the list from its end.
  e->set_engine_lifecycle(EngineLifecycle::Invalidate);
  EXPECT_EQ(log, (std::vector<std::string>{"parent@PreCLI", "two@PreCLI", "one@PreCLI", "parent@CLI", "two@CLI",
                                           "one@CLI", "parent@Invalidate", "two@Invalidate", "one@Invalidate"}));
  EXPECT_EQ(e->engine_plugins().size(), 2u) << "parent withdrew";
}

TEST(Choices, MergeReplacesByIdentityInPlace) {
  auto d = [](const char* label, const char* attr) {
    auto c = std::make_shared<ChoiceDescriptor>();
    c->keys = {{"page", "Options"}, {"label", label}, {"attr", attr}};
    return c;
  };
  // A from the second list replaces A in place with a2, B keeps b1, and the two C descriptors
  // share one slot that ends up holding the later c2.
  auto merged = merge_options({d("A", "a1"), d("B", "b1")}, {d("A", "a2"), d("C", "c1"), d("C", "c2")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]->get("attr").as_text(), "a2");
  EXPECT_EQ(merged[1]->get("attr").as_text(), "b1");
  EXPECT_EQ(merged[2]->get("attr").as_text(), "c2");
  auto bare1 = std::make_shared<ChoiceDescriptor>(), bare2 = std::make_shared<ChoiceDescriptor>();
  // Two descriptors without keys count as one identity.
  EXPECT_EQ(merge_options({}, {bare1, bare2}).size(), 1u);
  // A leading underscore, digits and underscore are stripped; "_plain" has no digits and stays as
  // it is.
  EXPECT_EQ(strip_order_prefix("_30_Communication"), "Communication");
  EXPECT_EQ(strip_order_prefix("_plain"), "_plain");
}

TEST(Context, PathsAndSettings) {
  TestEngine e;
  auto can = e->get_context("can");
  EXPECT_EQ(e->root().abs_path("x"), "x");
  EXPECT_EQ(can->abs_path("x"), "can/x");
  EXPECT_EQ(can->abs_path("/x"), "x");
  EXPECT_EQ(e->root().subpaths().size(), 1u);
  e->settings().write_persistent("can", "visible", Value(false));
  e->settings().write_persistent("can", "_private", Value(7));
  EXPECT_FALSE(can->setting<bool>("visible", true));
  EXPECT_FALSE(can->setting<bool>("visible", true)) << "read once, then the attribute is the setting";
  // The underscore name ignores the stored 7 and keeps the default.
  EXPECT_EQ(can->setting<int64_t>("_private", 3), 3);
  EXPECT_DOUBLE_EQ(can->setting<double>("rate", 2.0), 2.0);
  can->flush();
  EXPECT_EQ(e->settings().read_raw("can", "_private"), std::optional<std::string>("7"))
      << "flushing never writes a private attribute";
  // The unstored rate is flushed as its default.
  EXPECT_EQ(e->settings().read_raw("can", "rate"), std::optional<std::string>("2.0"));
}

TEST(Choices, ServiceSheetsAppendAndDeclareSettings) {
  TestEngine e;
  auto svc = std::make_shared<RecordingService>(*e, "can/0");
  e->add_service("can", svc);
  auto d = std::make_shared<ChoiceDescriptor>();
  d->object = svc.get();
  d->keys = {{"attr", "bitrate"}, {"default", 250000}, {"label", "Bitrate"}};
  // A service sheet keeps the repeated descriptor, and registering declares bitrate on the service
  // with its default 250000.
  svc->register_choices("j1939", {d});
  svc->register_choices("j1939", {d});
  auto sheet = e->lookup_as<ChoiceSheet>("choices/j1939");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->entries().size(), 2u) << "a service sheet keeps duplicates";
  EXPECT_EQ(svc->attr<int64_t>("bitrate"), 250000);
  // Registration also creates a context at the service's path.
  EXPECT_TRUE(e->has_context("can/0"));
  auto orphan = std::make_shared<ChoiceDescriptor>();
  // A descriptor with no object is rejected with KeyError.
  EXPECT_THROW(svc->register_choices("j1939", {orphan}), KeyError);
  EXPECT_FALSE(e->lookup("choices/J1939")) << "sheet names are case-sensitive";
}

namespace {

struct Window : Module {
  using Module::Module;
  int restores = 0;
  int received = 0;
  std::vector<std::string> hooks;
  void restore(const std::vector<Value>&) override { ++restores; }
  void module_open(const HookArgs&) override { hooks.push_back("open"); }
  void module_close(const HookArgs&) override { hooks.push_back("close"); }
  void module_shutdown(const HookArgs&) override { hooks.push_back("shutdown"); }
  // Listeners declared here are active only while the module is open.
  void declare_listeners(Listeners& l) override {
    l.signal("ping", [this](const std::string&, const std::any&) { ++received; });
  }
};

}  // namespace

TEST(Modules, OpenRestoreCloseAndListenersFollowTheLifecycle) {
  TestEngine e;
  std::shared_ptr<Window> made;
  e->register_object("module/win", std::make_shared<ModuleFactory>("win", [&](Context& c, const std::string& p,
                                                                              const std::vector<Value>&) {
    made = std::make_shared<Window>(c, p);
    return made;
  }));
  auto ctx = e->get_context("panel");
  auto first = ctx->open("module/win");
  // Opening an already open path returns the same module, and restore runs only once.
  auto again = ctx->open("module/win");
  EXPECT_EQ(first, again);
  EXPECT_EQ(made->restores, 1);
  EXPECT_EQ(ctx->get_open("module/win"), first);
  e->signals().signal("ping", "/", {});
  e->signals().process_queue();
  EXPECT_EQ(made->received, 1);
  e->signals().signal("ping", "/", {});  // queued, then the window closes before delivery
  ctx->close("module/win");
  e->signals().process_queue();
  // Closing removed the declared listener before the queued ping was delivered.
  EXPECT_EQ(made->received, 1);
  EXPECT_EQ(ctx->get_open("module/win"), nullptr);
  e->set_module_lifecycle(*made, ModuleLifecycle::Shutdown);
  EXPECT_EQ(made->hooks, (std::vector<std::string>{"open", "close", "shutdown"}));
  // Nothing is registered under module/none, so open throws ValueError.
  EXPECT_THROW(ctx->open("module/none"), ValueError);
}
