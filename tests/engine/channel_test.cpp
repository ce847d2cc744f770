// Channels: layout, buffers and replay, watchers.
#include <gtest/gtest.h>

#include <memory>

#include "engine/channel.h"
#include "engine/errors.h"

using namespace corvel;

TEST(Channel, FormatsIndentsAndReplaysItsBuffer) {
  auto ch = std::make_shared<Channel>("test", 3, false, true);
  std::vector<std::string> seen;
  ch->send("[red]x[normal]", Indent::None);
  ch->send("a\n\nb");
  ch->send("");
  ch->send("last\n");
  ch->watch([&](std::string_view t) { seen.emplace_back(t); });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "     a\n     \n     b");
  EXPECT_EQ(seen[1], "");
  EXPECT_EQ(seen[2], "     last\n");
  EXPECT_TRUE(ch->listened());
  Channel silent("silent");
  EXPECT_FALSE(silent.listened());
  auto stamped = std::make_shared<Channel>("stamped", 1, true, true);
  stamped->send("plain");
  auto line = stamped->buffered_lines().at(0);
  EXPECT_TRUE(line.starts_with("    [")) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << "no markup in the message, so no escape sequences";
}

TEST(Channel, UnwatchingAStrangerIsAValueError) {
  Channel ch("c");
  auto token = ch.watch([](std::string_view) {});
  ch.unwatch(token);
  EXPECT_THROW(ch.unwatch(token), ValueError);
}
