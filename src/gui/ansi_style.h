#pragma once
// The console's colours: ANSI SGR escape sequences ("ESC [ n m") turned into rich-text styles.
// A line is split into runs of text, each preceded by the codes met before it; each code changes
// the current style after the SGR table below (unknown codes count as 0, a reset). Colours come
// from the current theme, light or dark (they differ only in background and foreground).
#include <wx/colour.h>
#include <wx/richtext/richtextbuffer.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvel::gui {

struct AnsiRun {
  std::vector<int> codes;  // SGR codes met before the text, in order
  std::string text;
};

// Splits a line at every "ESC [ digits m". Text after the last sequence is the last run.
std::vector<AnsiRun> ansi_runs(std::string_view line);

enum class ConsoleTheme { Light, Dark };

// A named colour of a theme: "background", "foreground", "red", "bright-red", … (black for an
// unknown name).
wxColour theme_colour(ConsoleTheme theme, std::string_view name);

// The style the console's text starts from: 10-point teletype font, the theme's colours, no
// spacing, a hanging indent for wrapped lines.
wxRichTextAttr console_default_style(ConsoleTheme theme);

// Applies one SGR code to `style` (`reversed` tracks code 7 / 27).
void apply_sgr(int code, wxRichTextAttr& style, bool& reversed, ConsoleTheme theme);

}  // namespace corvel::gui
