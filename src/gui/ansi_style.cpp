/*
 * Turns ANSI SGR escape sequences into wxRichTextAttr changes. ansi_runs cuts a line into text
 * runs, each carrying the codes met before it. The caller feeds those codes one by one to
 * apply_sgr, on a style that starts from console_default_style. It also keeps the reversed flag
 * across calls. Palette colours are fixed; only foreground and background depend on the theme.
 */
#include "gui/ansi_style.h"

#include <array>
#include <charconv>
#include <utility>

namespace corvel::gui {

namespace {

struct NamedColour {
  std::string_view name;
  unsigned char r, g, b;
};

// Indices 0-7 are the normal colours in SGR order and 8-15 the bright ones in the same order, so
// an SGR code maps to an index by subtraction.
constexpr std::array<NamedColour, 16> kPalette = {{
    {"black", 0, 0, 0},           {"red", 205, 49, 49},           {"green", 13, 188, 121},
    {"yellow", 229, 229, 16},     {"blue", 36, 114, 200},         {"magenta", 188, 63, 188},
    {"cyan", 17, 168, 205},       {"white", 229, 229, 229},       {"bright-black", 102, 102, 102},
    {"bright-red", 241, 76, 76},  {"bright-green", 35, 209, 139}, {"bright-yellow", 245, 245, 67},
    {"bright-blue", 59, 142, 234}, {"bright-magenta", 214, 112, 214}, {"bright-cyan", 41, 184, 219},
    {"bright-white", 229, 229, 229},
}};

wxColour palette(size_t index) {
  const auto& c = kPalette[index];
  return wxColour(c.r, c.g, c.b);
}

void add_effect(wxRichTextAttr& style, int effect) {
  // The flags mark the effect as one this attribute sets, and the effects word turns it on.
  style.SetTextEffectFlags(style.GetTextEffectFlags() | effect);
  style.SetTextEffects(style.GetTextEffects() | effect);
}

void remove_effect(wxRichTextAttr& style, int effect) {
  // The flag is still set, so the attribute turns the effect off rather than leaving it
  // unspecified.
  style.SetTextEffectFlags(style.GetTextEffectFlags() | effect);
  style.SetTextEffects(style.GetTextEffects() & ~effect);
}

}  // namespace

std::vector<AnsiRun> ansi_runs(std::string_view line) {
  std::vector<AnsiRun> runs;
  AnsiRun current;
  size_t pos = 0;
  while (pos < line.size()) {
    // Example: "a\x1b[31mred" gives a run {no codes, "a"} and then a run {31, "red"}.
    size_t esc = line.find("\x1b[", pos);
    if (esc == std::string_view::npos) break;
    size_t end = esc + 2;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    // Only digits are read after "ESC [", so a sequence with ';' or another final letter is not
    // taken as SGR.
    if (end >= line.size() || line[end] != 'm') {
      // Not an SGR sequence: keep it as text.
      current.text.append(line.substr(pos, end - pos));
      pos = end;
      continue;
    }
    current.text.append(line.substr(pos, esc - pos));
    // Codes with no text between them stay in the same run, in order.
    if (!current.text.empty()) {
      runs.push_back(std::move(current));
      current = {};
    }
    int code = 0;
    // With no digits ("ESC [ m") the parse leaves code at 0, which resets.
    std::from_chars(line.data() + esc + 2, line.data() + end, code);
    current.codes.push_back(code);
    pos = end + 1;
  }
  current.text.append(line.substr(pos));
  // Codes at the very end of the line still form a run with empty text, so their style change is
  // not lost.
  if (!current.text.empty() || !current.codes.empty()) runs.push_back(std::move(current));
  return runs;
}

wxColour theme_colour(ConsoleTheme theme, std::string_view name) {
  if (name == "background") return theme == ConsoleTheme::Dark ? wxColour(0, 0, 0) : wxColour(229, 229, 229);
  if (name == "foreground") return theme == ConsoleTheme::Dark ? wxColour(229, 229, 229) : wxColour(0, 0, 0);
  for (size_t i = 0; i < kPalette.size(); ++i)
    if (kPalette[i].name == name) return palette(i);
  return wxColour(0, 0, 0);
}

wxRichTextAttr console_default_style(ConsoleTheme theme) {
  wxRichTextAttr style;
  style.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE).FaceName("FiraCode Nerd Font")));
  style.SetLineSpacing(0);
  style.SetParagraphSpacingBefore(0);
  style.SetParagraphSpacingAfter(0);
  style.SetTextColour(theme_colour(theme, "foreground"));
  style.SetBackgroundColour(theme_colour(theme, "background"));
  // Left indent 0 and sub-indent 320 tenths of a millimetre: wrapped lines start 32 mm to the
  // right of the first line.
  style.SetLeftIndent(0, 320);
  return style;
}

void apply_sgr(int code, wxRichTextAttr& style, bool& reversed, ConsoleTheme theme) {
  auto swap_colours = [&style] {
    wxColour text = style.GetTextColour();
    style.SetTextColour(style.GetBackgroundColour());
    style.SetBackgroundColour(text);
  };
  if (code >= 30 && code <= 37) {
    style.SetTextColour(palette(static_cast<size_t>(code - 30)));
  } else if (code >= 40 && code <= 47) {
    style.SetBackgroundColour(palette(static_cast<size_t>(code - 40)));
  } else if (code >= 90 && code <= 97) {
    // Bright codes land on indices 8-15, so 91 gives bright-red; they also make the text semibold.
    style.SetTextColour(palette(static_cast<size_t>(code - 90 + 8)));
    style.SetFontWeight(wxFONTWEIGHT_SEMIBOLD);
  } else if (code >= 100 && code <= 107) {
    style.SetBackgroundColour(palette(static_cast<size_t>(code - 100 + 8)));
    style.SetFontWeight(wxFONTWEIGHT_LIGHT);
  } else {
    switch (code) {
      case 1: style.SetFontWeight(wxFONTWEIGHT_BOLD); break;
      case 2: style.SetFontWeight(wxFONTWEIGHT_LIGHT); break;
      case 3: style.SetFontStyle(wxFONTSTYLE_ITALIC); break;
      case 4: style.SetFontUnderlined(true); break;
      case 7:
        // reversed keeps a second 7 from swapping back, and 27 swaps only when reversed, so a 7/27
        // pair restores the original colours.
        if (!reversed) swap_colours();
        reversed = true;
        break;
      case 9: add_effect(style, wxTEXT_ATTR_EFFECT_STRIKETHROUGH); break;
      case 21: style.SetFontUnderlined(wxTEXT_ATTR_UNDERLINE_DOUBLE); break;
      case 22: style.SetFontWeight(wxFONTWEIGHT_NORMAL); break;
      case 23: style.SetFontStyle(wxFONTSTYLE_NORMAL); break;
      case 24: style.SetFontUnderlined(false); break;
      case 27:
        if (reversed) swap_colours();
        reversed = false;
        break;
      case 29: remove_effect(style, wxTEXT_ATTR_EFFECT_STRIKETHROUGH); break;
      case 39: style.SetTextColour(theme_colour(theme, "foreground")); break;
      case 49: style.SetBackgroundColour(theme_colour(theme, "background")); break;
      case 73: add_effect(style, wxTEXT_ATTR_EFFECT_SUPERSCRIPT); break;
      case 74: add_effect(style, wxTEXT_ATTR_EFFECT_SUBSCRIPT); break;
      case 75:
        remove_effect(style, wxTEXT_ATTR_EFFECT_SUPERSCRIPT);
        remove_effect(style, wxTEXT_ATTR_EFFECT_SUBSCRIPT);
        break;
      default:
        // Code 0 and every code not listed reset the style to the theme's default and clear
        // reversed.
        style = console_default_style(theme);
        reversed = false;
        break;
    }
  }
}

}  // namespace corvel::gui
