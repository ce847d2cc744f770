// The registry and its lookup listeners.
#include <gtest/gtest.h>

#include "engine/registry.h"
#include "engine/test_engine.h"

using namespace corvel;
using corvel::testing::TestEngine;

// Ten registrations under "pane/" and one process_lookups reach the listener as a single call that
// sees all ten matches.
TEST(Engine, LookupListenersHearBurstsOnce) {
  TestEngine e;
  std::vector<size_t> calls;
  int owner = 0;
  e->add_lookup("pane/", [&](const Matches& now, const Matches*) { calls.push_back(now.size()); }, &owner);
  for (int i = 0; i < 10; ++i) e->register_object("pane/p" + std::to_string(i), std::make_shared<BoxedValue>(i));
  e->process_lookups();
  EXPECT_EQ(calls, std::vector<size_t>{10});
  // Registering an equal value again changes no match, so process_lookups makes no second call.
  e->register_object("pane/p0", std::make_shared<BoxedValue>(0));  // an equal value: no change
  e->process_lookups();
  EXPECT_EQ(calls.size(), 1u);
  // A feature change is no match change for the "pane/" lookup, and has_feature({"can", "wx"}) is
  // false because "wx" was never set.
  e->set_feature("can");
  e->process_lookups();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(e->has_feature({"can"}));
  EXPECT_FALSE(e->has_feature({"can", "wx"}));
}
