// Markup: tags to ANSI sequences or plain text.
#include <gtest/gtest.h>

#include "engine/markup.h"

using namespace corvel;

namespace {

std::string esc(int code) { return ansi_sgr(code); }

}  // namespace

// Every ANSI result opens and closes with a reset; "[red]x[normal]" traces to reset, 31, x, the
// reset for [normal], then the closing reset.
TEST(Markup, ConvertsTagsRawSectionsAndLeavesUnknownWords) {
  struct Row {
    const char* in;
    std::string ansi;
    std::string plain;
  };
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
  // Only known tag words count as markup: [foo] does not, [dim] does.
  EXPECT_FALSE(has_markup("[foo] plain"));
  EXPECT_TRUE(has_markup("a [dim]b"));
}
