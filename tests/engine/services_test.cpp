// Services: activation swaps the visible commands, signals the change and calls the hooks of the
// service and its delegates.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/test_engine.h"

using namespace corvel;
using corvel::testing::TestEngine;

namespace {

// Records the name of each hook it receives, in call order, so a test can check which hooks fired.
class RecordingService : public Service {
public:
  using Service::Service;
  std::vector<std::string> hooks;
  void service_added(const HookArgs&) override { hooks.push_back("added"); }
  void service_attach(const HookArgs&) override { hooks.push_back("attach"); }
  void service_detach(const HookArgs&) override { hooks.push_back("detach"); }
  void service_assigned(const HookArgs&) override { hooks.push_back("assigned"); }
};

// Records added, attach and assigned, but not detach, since it does not override service_detach.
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
  // The listener collects the path of each service that becomes active for "dev" once the signal
  // queue is processed.
  auto listening = e->listen(activated_signal("dev"), nullptr, [&](const std::string&, const ServicePtr& s) {
    activations.push_back(s->path());
  });
  e->add_service("dev", a);
  e->add_service("dev", b);
  e->signals().process_queue();
  EXPECT_EQ(activations, std::vector<std::string>{"dev/a"}) << "only the first service activates";
  EXPECT_EQ(e->active_service("dev"), a);
  std::vector<std::string> out;
  e->console_channel().watch([&](std::string_view t) { out.emplace_back(t); });
  e->console(".which\n");
  // Index 1 is b, so ".which" now runs b's handler. The repeated call adds no second "dev/b" to
  // activations.
  e->activate_service_index("dev", 1);
  e->activate_service_index("dev", 1);  // already active: nothing
  e->console(".which\n");
  e->signals().process_queue();
  ASSERT_GE(out.size(), 2u);
  // The last two collected lines come from the two ".which" runs, so they are matched on a space
  // followed by the name.
  EXPECT_NE(out[out.size() - 2].find(" a"), std::string::npos);
  EXPECT_NE(out.back().find(" b"), std::string::npos);
  EXPECT_EQ(activations, (std::vector<std::string>{"dev/a", "dev/b"}));
  // a was attached on its first activation and detached when b replaced it. It never received
  // assigned.
  EXPECT_EQ(a->hooks, (std::vector<std::string>{"added", "attach", "detach"}));
  // Destroying index 1, the active b, throws PermissionError, and an index past the two services
  // throws IndexError.
  EXPECT_THROW(e->destroy_service_index("dev", 1), PermissionError);
  EXPECT_THROW(e->activate_service_index("dev", 5), IndexError);

  Delegate d;
  // b is activated again, and its hook log is cleared so that only hooks after this point are
  // counted.
  e->activate("dev", b, true);
  b->hooks.clear();
  // The late delegate at once receives added, attach and assigned.
  b->add_service_delegate(d);
  EXPECT_EQ(d.hooks, (std::vector<std::string>{"added", "attach", "assigned"}));
  EXPECT_TRUE(b->hooks.empty()) << "a late delegate does not repeat the owner's hooks";

  // Moving a to Shutdown takes it out of the services of "dev", leaving one.
  e->set_service_lifecycle(*a, ServiceLifecycle::Shutdown);
  EXPECT_EQ(e->services("dev").size(), 1u);
}
