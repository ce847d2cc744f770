#pragma once
// The named icon set: 159 embedded SVG icons, each addressed by its identifier ("icon_console").
// Icons are built on first use with the icon defaults current then (a dark appearance exchanges
// them at start, before any icon is made). GUI thread.
#include <optional>
#include <string_view>
#include <vector>

#include "gui/widgets/svg_icon.h"

namespace corvel::gui {

// The identifiers in the set's order.
std::vector<std::string_view> icon_ids();
// The SVG document of an identifier; nothing when it is not in the set.
std::optional<std::string_view> icon_svg(std::string_view id);
// The icon of an identifier. Throws std::out_of_range for an unknown one.
const EmbeddedSvgIcon& icon(std::string_view id);

}  // namespace corvel::gui
