/*
 * Turns DBC text into a flat token list in one forward pass, counting lines as it goes, and ends
 * the list with an `end` token. Each token's `text` is a view into the input, so the tokens are
 * usable only while that text lives. Numbers, identifiers (including ones that start with a
 * digit), quoted strings and single punctuation characters are told apart by their first one to
 * three characters; anything else throws DbcError.
 */
#include "candb/dbc_tokenizer.h"

#include <fmt/format.h>

#include "candb/errors.h"

namespace corvel::candb::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

}  // namespace

// `line` counts the newlines passed so far, including those inside strings; `at` yields '\0' past
// the end, so the lookaheads below need no bounds checks.
std::vector<Token> tokenize_dbc(std::string_view text, std::string_view source_name) {
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  const size_t n = text.size();
  auto at = [&](size_t k) { return k < n ? text[k] : '\0'; };

  // A UTF-8 byte order mark at the start is not part of the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;

  while (i < n) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    // The loop stops at the newline without consuming it, so the next pass still counts that line.
    if (c == '/' && at(i + 1) == '/') {  // some tools leave comment lines in DBC files
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    Token tok;
    tok.line = line;
    const size_t start = i;
    if (is_ident_start(c)) {
      while (i < n && is_ident_char(text[i])) ++i;
      tok.kind = TokenKind::identifier;
    } else if (is_digit(c) || ((c == '-' || c == '+' || c == '.') &&
                               (is_digit(at(i + 1)) || (at(i + 1) == '.' && is_digit(at(i + 2)))))) {
      // A number starts with a digit, or with a sign or dot followed by a digit or ".digit": "-5",
      // "+.5" and ".5" are numbers, while a lone "-" falls through to punctuation.
      if (c == '-' || c == '+') ++i;
      while (i < n && is_digit(text[i])) ++i;
      // "1e5x" has an exponent, so it becomes the number "1e5" and then the identifier "x"; "3eX"
      // has none and becomes one identifier.
      const bool exponent = (at(i) == 'e' || at(i) == 'E') &&
                            (is_digit(at(i + 1)) || ((at(i + 1) == '-' || at(i + 1) == '+') && is_digit(at(i + 2))));
      // Only a leading digit makes a name: "-2nd" becomes the number "-2" followed by the
      // identifier "nd".
      if (is_digit(c) && is_ident_start(at(i)) && !exponent) {
        // A name that starts with a digit ("2ndGear"): the format forbids it, files have it.
        while (i < n && is_ident_char(text[i])) ++i;
        tok.kind = TokenKind::identifier;
        tok.text = text.substr(start, i - start);
        tokens.push_back(std::move(tok));
        continue;
      }
      if (at(i) == '.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i;
      }
      if ((at(i) == 'e' || at(i) == 'E') &&
          (is_digit(at(i + 1)) || ((at(i + 1) == '-' || at(i + 1) == '+') && is_digit(at(i + 2))))) {
        // Skips the 'e' and then either the sign or the first exponent digit; the loop reads the
        // remaining digits.
        i += 2;
        while (i < n && is_digit(text[i])) ++i;
      }
      tok.kind = TokenKind::number;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          tok.value.push_back(text[i + 1]);
          i += 2;
          continue;
        }
        if (d == '\n') ++line;
        tok.value.push_back(d);
        ++i;
      }
      // The error names the line where the string opened.
      if (!closed) throw DbcError(fmt::format("{}:{}: unterminated string", source_name, tok.line));
      tok.kind = TokenKind::string;
    } else if (std::string_view(":;,|@()[]+-").find(c) != std::string_view::npos) {
      ++i;
      tok.kind = TokenKind::punct;
    } else {
      // Printable ASCII is shown as the character itself, any other byte in hex.
      const unsigned char u = static_cast<unsigned char>(c);
      throw DbcError(u >= 0x20 && u < 0x7F
                         ? fmt::format("{}:{}: unexpected character '{}'", source_name, line, c)
                         : fmt::format("{}:{}: unexpected byte 0x{:02X}", source_name, line, u));
    }
    tok.text = text.substr(start, i - start);
    tokens.push_back(std::move(tok));
  }
  // A default Token already has kind `end` and empty text; it carries the last line number.
  Token end;
  end.line = line;
  tokens.push_back(std::move(end));
  return tokens;
}

}  // namespace corvel::candb::detail
