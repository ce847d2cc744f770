#pragma once
// The profile file's text form: "[section]" headers, "key = value" lines (":" accepted on reading,
// keys read in lower case), "%" doubled, later lines of a value indented by a tab, "#" and ";"
// comment lines, blank lines after each section.
//
// Reading never fails on bad lines: lines that are not valid UTF-8, stray lines and key lines
// before the first section header are skipped, a malformed section header sends the keys under it
// nowhere, a key seen twice keeps its last value, a lone "%" is kept as it is and "%(key)s"
// references are kept as written (not resolved). Every line skipped or overridden that way is
// counted, so the caller can keep the original of a file that was not fully understood.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/settings_store.h"

namespace corvel {

struct ProfileText {
  SettingsStore sections;
  // The keys of a DEFAULT section; they fill every other section that lacks them.
  SettingsSection defaults{"DEFAULT"};
  // Lines whose content did not reach the store: skipped lines, keys under a header that did not
  // parse, keys whose value a later line of the same key replaced.
  std::size_t lines_not_understood = 0;
};

ProfileText parse_profile(std::string_view text);

// The whole store as profile text, sections and keys in store order.
std::string format_profile(const SettingsStore& store);

}  // namespace corvel
