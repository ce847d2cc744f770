// Channels: layout, buffers and replay, watchers.
#include <gtest/gtest.h>

#include <memory>

#include "engine/channel.h"
#include "engine/errors.h"
#include "engine/markup.h"

using namespace corvel;

// Four messages go out before anyone watches; on watch the watcher receives three of them, the
// last three, already indented.
TEST(Channel, FormatsIndentsAndReplaysItsBuffer) {
  auto ch = std::make_shared<Channel>("test", 3, false, true);
  std::vector<std::string> seen;
  ch->send("[red]x[normal]", Indent::None);
  ch->send("a\n\nb");
  ch->send("");
  ch->send("last\n");
  ch->watch([&](std::string_view t) { seen.emplace_back(t); });
  ASSERT_EQ(seen.size(), 3u);
  // Every line of a message is indented, empty lines included, while an empty message stays empty.
  EXPECT_EQ(seen[0], "     a\n     \n     b");
  EXPECT_EQ(seen[1], "");
  EXPECT_EQ(seen[2], "     last\n");
  EXPECT_TRUE(ch->listened());
  // A channel that nobody watches reports that it is not listened to.
  Channel silent("silent");
  EXPECT_FALSE(silent.listened());
  auto stamped = std::make_shared<Channel>("stamped", 1, true, true);
  stamped->send("plain");
  // The buffered line of the stamped channel starts with indentation and a bracket, and plain text
  // adds no escape sequences.
  auto line = stamped->buffered_lines().at(0);
  EXPECT_TRUE(line.starts_with("    [")) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << "no markup in the message, so no escape sequences";
}

TEST(Channel, OutsideTextCannotDriveTheTerminal) {
  auto ch = std::make_shared<Channel>("console", 0, false, true);
  auto copy = std::make_shared<Channel>("copy", 0, false, false);
  std::vector<std::string> seen, copied;
  ch->watch([&](std::string_view t) { seen.emplace_back(t); });
  // A channel can watch another channel; the copy receives the same text without the colour
  // sequences.
  ch->watch(copy);
  copy->watch([&](std::string_view t) { copied.emplace_back(t); });
  // The message mixes markup with raw escape bytes; the raw ones must come out as visible "\x1b"
  // text, and the tab and newline pass through.
  ch->send("[red]greeting:[default] < hi\x1b]0;pwned\x07\x1b[2J >\nnext\tline");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find(ansi_sgr(31) + "greeting:"), std::string::npos) << "markup still colours";
  EXPECT_NE(seen[0].find("< hi\\x1b]0;pwned\\x07\\x1b[2J >\n     next\tline"), std::string::npos) << seen[0];
  std::string rest = seen[0];
  // Removes the SGR sequences the markup produces (codes 0, 31 and 39), so any escape byte left
  // over would have come from the message itself.
  for (int code : {0, 31, 39})
    for (auto at = rest.find(ansi_sgr(code)); at != std::string::npos; at = rest.find(ansi_sgr(code)))
      rest.erase(at, ansi_sgr(code).size());
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << "no escape sequence but the markup's: " << rest;
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], "     greeting: < hi\\x1b]0;pwned\\x07\\x1b[2J >\n     next\tline");
}

// Removing the same token a second time finds no watcher and throws ValueError.
TEST(Channel, UnwatchingAStrangerIsAValueError) {
  Channel ch("c");
  auto token = ch.watch([](std::string_view) {});
  ch.unwatch(token);
  EXPECT_THROW(ch.unwatch(token), ValueError);
}
