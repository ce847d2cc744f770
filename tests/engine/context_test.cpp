// Contexts: paths, settings read once, flushing.
#include <gtest/gtest.h>

#include "engine/settings.h"
#include "engine/test_engine.h"

using namespace corvel;
using corvel::testing::TestEngine;

TEST(Context, PathsAndSettings) {
  TestEngine e;
  auto can = e->get_context("can");
  EXPECT_EQ(e->root().abs_path("x"), "x");
  EXPECT_EQ(can->abs_path("x"), "can/x");
  // A leading slash resolves from the root, so the "can/" prefix is not added.
  EXPECT_EQ(can->abs_path("/x"), "x");
  EXPECT_EQ(e->root().subpaths().size(), 1u);
  e->settings().write_persistent("can", "visible", Value(false));
  e->settings().write_persistent("can", "_private", Value(7));
  EXPECT_FALSE(can->setting<bool>("visible", true));
  EXPECT_FALSE(can->setting<bool>("visible", true)) << "read once, then the attribute is the setting";
  // Names starting with an underscore ignore the stored 7 and keep the default 3.
  EXPECT_EQ(can->setting<int64_t>("_private", 3), 3);
  EXPECT_DOUBLE_EQ(can->setting<double>("rate", 2.0), 2.0);
  can->flush();
  EXPECT_EQ(e->settings().read_raw("can", "_private"), std::optional<std::string>("7"))
      << "flushing never writes a private attribute";
  // rate was never stored, so flushing writes its default out as the text 2.0.
  EXPECT_EQ(e->settings().read_raw("can", "rate"), std::optional<std::string>("2.0"));
}
