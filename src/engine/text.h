#pragma once
// Small text helpers shared by the console language, the built-in commands and the output paths.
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
// `s` without the bytes that are not part of a well-formed UTF-8 sequence.
std::string drop_invalid_utf8(std::string_view s);

// Which line ends escape_control leaves in the text.
enum class LineEnds { Keep, Escape };

// Text made safe to show on a terminal or in a log line, whatever it holds: control characters
// (C0 but tab, DEL, and the C1 range U+0080..U+009F) are written as "\x1b" or "\u009b", bytes
// that are not UTF-8 as "\xff". With LineEnds::Keep a line feed (and the carriage return of a
// CR LF pair) stays, so multi-line messages keep their lines. Every text from outside — a
// peer's words, file contents, frame data shown as text — passes through this on its way to the
// console channel (Channel::send) and the log (the log sink).
std::string escape_control(std::string_view text, LineEnds line_ends = LineEnds::Escape);

}  // namespace corvel
