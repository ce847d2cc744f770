/*
 * Turns bracketed markup into ANSI SGR sequences or strips it, using one scanner that hands plain
 * pieces and tag codes to two callbacks. Tag names map to codes through a fixed style table and
 * eight base colours, which a prefix shifts. has_markup, markup_to_ansi and markup_to_plain differ
 * only in what their callbacks keep.
 */
#include "engine/markup.h"

#include <algorithm>
#include <array>
#include <optional>

namespace corvel {

namespace {

// The index is the colour's offset from 30: black gives 30, white 37.
constexpr std::array<std::string_view, 8> kColours = {"black", "red",     "green", "yellow",
                                                      "blue",  "magenta", "cyan",  "white"};

struct Fixed {
  std::string_view tag;
  int code;
};
constexpr Fixed kFixed[] = {
    {"default", 39}, {"bg-default", 49}, {"normal", 0},     {"bold", 1},     {"/bold", 22},
    {"dim", 2},      {"/dim", 22},       {"italic", 3},     {"/italic", 23}, {"underline", 4},
    {"/underline", 24}, {"invert", 7},   {"/invert", 27},   {"strike", 9},   {"/strike", 29},
    {"sup", 73},     {"/sup", 75},       {"sub", 74},       {"/sub", 75},
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<int> colour_code(std::string_view name) {
  for (size_t i = 0; i < kColours.size(); ++i)
    if (kColours[i] == name) return 30 + static_cast<int>(i);
  return std::nullopt;
}

// The code of a tag name (without brackets), or nothing.
std::optional<int> tag_code(std::string_view raw_name) {
  // Overlong names are refused before lowercasing, so no long bracketed span gets copied.
  if (raw_name.empty() || raw_name.size() > 24) return std::nullopt;
  std::string name = lower(raw_name);
  for (const auto& f : kFixed)
    if (f.tag == name) return f.code;
  std::string_view n = name;
  int add = 0;
  // bg-bright- is tested before bg-, which would otherwise leave "bright-blue", not a colour. For
  // example, "BG-Bright-Blue" lowers to bg-bright-blue; blue is index 4, so 34 + 70 = 104.
  if (n.starts_with("bg-bright-")) {
    add = 70;
    n.remove_prefix(10);
  } else if (n.starts_with("bg-")) {
    add = 10;
    n.remove_prefix(3);
  } else if (n.starts_with("bright-")) {
    add = 60;
    n.remove_prefix(7);
  }
  if (auto c = colour_code(n)) return *c + add;
  return std::nullopt;
}

// word must already be lowercase, since only the text side is lowered, and pos must not exceed
// text.size().
bool starts_with_ci(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  return true;
}

// Scans once, left to right; at each "[" tries a raw section first, then a tag. `emit_tag` gets
// the code of each tag; returns whether any markup was seen.
template <class Out, class Tag>
bool scan(std::string_view text, Out&& out, Tag&& emit_tag) {
  bool seen = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('[', i);
    if (open == std::string_view::npos) {
      out(text.substr(i));
      break;
    }
    out(text.substr(i, open - i));
    if (starts_with_ci(text, open, "[raw]")) {
      size_t content = open + 5;
      size_t line_end = text.find('\n', content);
      size_t close = std::string_view::npos;
      // Case-insensitive search for [/raw] on the same line.
      for (size_t p = text.find('[', content); p != std::string_view::npos && (line_end == std::string_view::npos || p < line_end);
           p = text.find('[', p + 1)) {
        if (starts_with_ci(text, p, "[/raw]")) {
          close = p;
          break;
        }
      }
      if (close != std::string_view::npos) {
        out(text.substr(content, close - content));
        i = close + 6;
        seen = true;
        continue;
      }
      if (line_end == std::string_view::npos) {  // raw to the end of the text on the last line
        out(text.substr(content));
        seen = true;
        i = text.size();
        continue;
      }
    }
    // This is reached for any other "[" and also for a "[raw]" whose "[/raw]" is missing when a
    // newline follows. In that case "raw" is no tag, so the bracket stays text.
    size_t close = text.find(']', open + 1);
    if (close != std::string_view::npos) {
      if (auto code = tag_code(text.substr(open + 1, close - open - 1))) {
        emit_tag(*code);
        seen = true;
        i = close + 1;
        continue;
      }
    }
    // Only the "[" is passed on, so a later bracket inside the failed span is still tried: in
    // "[[red]" the first bracket stays text and "[red]" becomes code 31.
    out(text.substr(open, 1));
    i = open + 1;
  }
  return seen;
}

}  // namespace

std::string ansi_sgr(int code) { return "\x1b[" + std::to_string(code) + "m"; }

bool has_markup(std::string_view text) {
  // Text without a bracket exits early; otherwise the scan runs with callbacks that discard
  // everything.
  if (text.find('[') == std::string_view::npos) return false;
  return scan(text, [](std::string_view) {}, [](int) {});
}

std::string markup_to_ansi(std::string_view text) {
  // Code 0 at both ends resets any style left from before the text and any tag left open inside
  // it.
  std::string out = ansi_sgr(0);
  out.reserve(text.size() + 16);
  scan(text, [&](std::string_view s) { out += s; }, [&](int code) { out += ansi_sgr(code); });
  out += ansi_sgr(0);
  return out;
}

std::string markup_to_plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  scan(text, [&](std::string_view s) { out += s; }, [](int) {});
  return out;
}

}  // namespace corvel
