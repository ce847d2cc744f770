#pragma once
// Bracketed markup tags ([red], [bold], [bg-bright-blue], [raw]…[/raw]) and their conversion to
// ANSI select-graphic-rendition sequences or to plain text. Tags match without regard to case; a
// bracketed word that is not a tag stays as written; raw sections are never read as markup.
#include <string>
#include <string_view>

namespace corvel {

// ESC "[" code "m".
std::string ansi_sgr(int code);

// Whether the text holds any tag or raw section.
bool has_markup(std::string_view text);

// Tags replaced by their sequences, raw sections by their content, "normal" added at both ends.
std::string markup_to_ansi(std::string_view text);

// Tags removed, raw sections replaced by their content.
std::string markup_to_plain(std::string_view text);

}  // namespace corvel
