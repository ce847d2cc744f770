#pragma once
// Splits the words of a command into option, long-option and value tokens, each with its start and
// end position in the text. Separators are the blank, the comma, tab, line feed, form feed and
// carriage return; a double quote opens a quoted value only at the start of a word.
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

struct Token {
  enum class Kind { Opt, Long, Value };
  Kind kind;
  std::string text;  // option letter, long name or value
  size_t start;
  size_t end;
};

std::vector<Token> tokenize(std::string_view text);
bool is_separator(char c);

}  // namespace corvel
