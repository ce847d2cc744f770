// Lifecycles: plug-ins at the engine stages, modules opened and closed with their declared
// listeners.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/test_engine.h"

using namespace corvel;
using corvel::testing::TestEngine;

namespace {

// Logs each stage and invalidation under its name; invalidate returns withdraw, which decides
// whether the plug-in is dropped.
struct OrderPlugin : Plugin {
  std::string m_name;
  std::vector<std::string>* log;
  bool withdraw;
  std::vector<PluginPtr> children;
  OrderPlugin(std::string n, std::vector<std::string>* l, bool w = false) : m_name(std::move(n)), log(l), withdraw(w) {}
  std::string name() const override { return m_name; }
  std::vector<PluginPtr> probe_plugins(Engine&) override { return children; }
  void engine_stage(Engine&, EngineLifecycle stage) override { log->push_back(m_name + "@" + stage_name(stage)); }
  bool invalidate(Engine&) override {
    log->push_back(m_name + "@Invalidate");
    return withdraw;
  }
};

}  // namespace

TEST(Engine, PluginsRunLastAddedFirstAndWithdrawAtInvalidate) {
  TestEngine e;
  std::vector<std::string> log;
  auto parent = std::make_shared<OrderPlugin>("parent", &log, true);
  parent->children = {std::make_shared<OrderPlugin>("one", &log), std::make_shared<OrderPlugin>("two", &log)};
  // probe_plugins adds the children, giving three plug-ins ordered one, two, parent.
  e->add_plugin(parent);
  ASSERT_EQ(e->engine_plugins().size(), 3u);
  EXPECT_EQ(e->engine_plugins()[0]->name(), "one");
  EXPECT_EQ(e->engine_plugins()[2]->name(), "parent");
  // Reaching Invalidate runs PreCLI and CLI first, and every stage, invalidate included, is called
  // from the end of the list: parent, two, one.
  e->set_engine_lifecycle(EngineLifecycle::Invalidate);
  EXPECT_EQ(log, (std::vector<std::string>{"parent@PreCLI", "two@PreCLI", "one@PreCLI", "parent@CLI", "two@CLI",
                                           "one@CLI", "parent@Invalidate", "two@Invalidate", "one@Invalidate"}));
  EXPECT_EQ(e->engine_plugins().size(), 2u) << "parent withdrew";
}


namespace {

// A signal type with no payload, so its listeners receive only the origin.
const SignalType<> ping{"ping"};

struct Window : Module {
  using Module::Module;
  int restores = 0;
  int received = 0;
  std::vector<std::string> hooks;
  void restore(const std::vector<Value>&) override { ++restores; }
  void module_open(const HookArgs&) override { hooks.push_back("open"); }
  void module_close(const HookArgs&) override { hooks.push_back("close"); }
  void module_shutdown(const HookArgs&) override { hooks.push_back("shutdown"); }
  void declare_listeners(Listeners& l) override {
    // The count rises only while the window is open and this declared listener is held.
    l.signal(ping, [this](const std::string&) { ++received; });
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
  // A second open of the same path returns the open module without another restore.
  auto again = ctx->open("module/win");
  EXPECT_EQ(first, again);
  EXPECT_EQ(made->restores, 1);
  EXPECT_EQ(ctx->get_open("module/win"), first);
  e->signals().emit(ping, "/");
  e->signals().process_queue();
  EXPECT_EQ(made->received, 1);
  e->signals().emit(ping, "/");  // queued, then the window closes before delivery
  ctx->close("module/win");
  e->signals().process_queue();
  // Closing dropped the listener before the queued ping could be delivered, so the count stays 1.
  EXPECT_EQ(made->received, 1);
  EXPECT_EQ(ctx->get_open("module/win"), nullptr);
  e->set_module_lifecycle(*made, ModuleLifecycle::Shutdown);
  EXPECT_EQ(made->hooks, (std::vector<std::string>{"open", "close", "shutdown"}));
  // Nothing is registered under module/none, so opening it throws ValueError.
  EXPECT_THROW(ctx->open("module/none"), ValueError);
}
