/*
 * Splits a command line at spaces, commas, tabs and line ends into option, long-option and value
 * tokens. Each token's start and end positions are offset by `base` so they point into an
 * enclosing text.
 */
#include "engine/tokenizer.h"

#include <cctype>

namespace corvel {

bool is_separator(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<Token> tokenize(std::string_view text, size_t base) {
  std::vector<Token> tokens;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (is_separator(c)) {
      while (i < n && is_separator(text[i])) ++i;
      continue;
    }
    // OPT: "-" and letters, one token per letter.
    if (c == '-' && i + 1 < n && ascii_letter(text[i + 1])) {
      size_t j = i + 1;
      while (j < n && ascii_letter(text[j])) ++j;
      // "-ab" at 0 yields Opt "a" and Opt "b", each spanning 0 to 3.
      for (size_t k = i + 1; k < j; ++k) tokens.push_back({Token::Kind::Opt, text.substr(k, 1), base + i, base + j});
      i = j;
      continue;
    }
    // LONG: "--" and non-separators.
    if (c == '-' && i + 1 < n && text[i + 1] == '-' && i + 2 < n && !is_separator(text[i + 2])) {
      size_t j = i + 2;
      while (j < n && !is_separator(text[j])) ++j;
      tokens.push_back({Token::Kind::Long, text.substr(i + 2, j - i - 2), base + i, base + j});
      i = j;
      continue;
    }
    // QPARAM: the shortest run on the same line up to the next double quote.
    if (c == '"') {
      size_t j = i + 1;
      while (j < n && text[j] != '"' && text[j] != '\n') ++j;
      // An unclosed quote, or one whose closing quote lies past a line feed, falls through and is
      // read as a plain value, quote included.
      if (j < n && text[j] == '"') {
        // The text excludes the quotes but the span includes them; "\"a b\"" gives "a b" spanning
        // 0 to 5.
        tokens.push_back({Token::Kind::Value, text.substr(i + 1, j - i - 1), base + i, base + j + 1});
        i = j + 1;
        continue;
      }
    }
    size_t j = i;
    while (j < n && !is_separator(text[j])) ++j;
    tokens.push_back({Token::Kind::Value, text.substr(i, j - i), base + i, base + j});
    i = j;
  }
  return tokens;
}

}  // namespace corvel
