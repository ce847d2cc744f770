// Text helpers: showing outside text safely.
#include <gtest/gtest.h>

#include "engine/text.h"

using namespace corvel;

TEST(EscapeControl, ShowsEveryControlCharacterAndStrayByteAsText) {
  struct Row { const char* name; std::string in; std::string out; std::string kept_lines; };
  const Row rows[] = {
      {"plain text untouched", "hello [red]x[/red] 50%", "hello [red]x[/red] 50%", "hello [red]x[/red] 50%"},
      {"terminal title and clear screen", "hi\x1b]0;pwned\x07\x1b[2J", "hi\\x1b]0;pwned\\x07\\x1b[2J",
       "hi\\x1b]0;pwned\\x07\\x1b[2J"},
      {"line ends", "a\nb\r\nc\rd", "a\\x0ab\\x0d\\x0ac\\x0dd", "a\nb\r\nc\\x0dd"},
      {"tab stays", "a\tb", "a\tb", "a\tb"},
      {"NUL, backspace, DEL", std::string("a\0b\x08\x7f", 5), "a\\x00b\\x08\\x7f", "a\\x00b\\x08\\x7f"},
      {"UTF-8 stays", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"C1 control CSI", "x\xC2\x9B" "2J", "x\\u009b2J", "x\\u009b2J"},
      {"bytes that are not UTF-8", "\x9b\xff\xC3", "\\x9b\\xff\\xc3", "\\x9b\\xff\\xc3"},
      {"empty", "", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(escape_control(r.in), r.out);
    EXPECT_EQ(escape_control(r.in, LineEnds::Keep), r.kept_lines);
    // A backslash is not escaped, so output like \x1b passes through unchanged on a second call.
    EXPECT_EQ(escape_control(escape_control(r.in)), r.out) << "escaping twice changes nothing more";
  }
}

// drop_invalid_utf8 removes each byte that is not part of a well-formed sequence. This covers
// stray bytes, truncated, overlong and surrogate sequences and code points past the limit, while
// the bytes around them are kept. A lone lead byte is dropped and the ASCII after it survives.
TEST(DropInvalidUtf8, KeepsEveryWellFormedSequenceAndDropsTheRest) {
  struct Row { const char* name; std::string in; std::string out; };
  const Row rows[] = {
      {"valid text untouched", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"stray bytes", "a\xff" "b\x80" "c", "abc"},
      {"truncated sequence at the end", "ok\xE2\x82", "ok"},
      {"lead byte before ASCII", "\xC3" "a\xC3\xA9", "a\xC3\xA9"},
      {"overlong slash", "\xC0\xAF/", "/"},
      {"surrogate", "x\xED\xA0\x80y", "xy"},
      {"past U+10FFFF", "\xF4\x90\x80\x80!", "!"},
      {"empty", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(drop_invalid_utf8(r.in), r.out);
  }
}
