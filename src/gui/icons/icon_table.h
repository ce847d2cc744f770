#pragma once
// The icon set's source table (generated into icon_table.cpp by scripts/generate_icons.py): every
// identifier with its SVG document, a 24 × 24 view box, in the set's order.
#include <array>
#include <cstddef>
#include <string_view>

namespace corvel::gui {

struct IconSource {
  std::string_view id;
  std::string_view svg;
};

inline constexpr std::size_t kIconCount = 159;
extern const std::array<IconSource, kIconCount> kIconTable;

}  // namespace corvel::gui
