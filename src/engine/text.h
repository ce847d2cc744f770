#pragma once
// Small text helpers shared by the console language and the built-in commands.
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// ASCII lower case.
std::string to_lower(std::string_view s);
// Without surrounding blanks (space, tab, line ends, form and vertical feed).
std::string strip(std::string_view s);
// Split at runs of blanks; no empty pieces.
std::vector<std::string> split_blanks(std::string_view s);

}  // namespace corvel
