#pragma once
// Small text helpers shared by the console language and the built-in commands.
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// Space, tab, line feed, carriage return, form feed or vertical tab.
bool is_blank(char c);
// ASCII lower case.
std::string to_lower(std::string_view s);
// Without surrounding blanks (space, tab, line ends, form and vertical feed).
std::string strip(std::string_view s);
// The same, as a view into `s`.
std::string_view trim(std::string_view s);
// Split at runs of blanks; no empty pieces.
std::vector<std::string> split_blanks(std::string_view s);
// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view s);

}  // namespace corvel
