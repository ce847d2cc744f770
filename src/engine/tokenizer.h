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
  std::string_view text;  // option letter, long name or value: a view into the tokenized text
  size_t start;
  size_t end;
};

// Tokens of the whole text, their positions relative to its start (offset by `base`).
std::vector<Token> tokenize(std::string_view text, size_t base = 0);
bool is_separator(char c);

}  // namespace corvel
