#pragma once
// Splits DBC text into tokens (identifiers, numbers, strings, punctuation) with their line
// numbers. Internal to the DBC reader.
#include <string>
#include <string_view>
#include <vector>

namespace corvel::candb::detail {

enum class TokenKind { identifier, number, string, punct, end };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string_view text;  // the token as written (for strings, without the quotes and unescaped in `value`)
  std::string value;      // string tokens only: the text with escapes resolved
  int line = 0;
};

// Identifiers may start with a digit ("2ndGear"): the parser decides what to make of them.
// Throws DbcError "<source>:<line>: ..." for an unterminated string or a character that cannot
// start a token. The last token is always of kind `end`.
std::vector<Token> tokenize_dbc(std::string_view text, std::string_view source_name);

}  // namespace corvel::candb::detail
