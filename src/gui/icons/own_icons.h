/*
 * Holds six icon drawings as complete SVG documents, each a header-level constant that any code
 * including this header can pass to an SVG renderer or place in an icon table.
 */
#pragma once
// The icon set's own drawings (24 × 24 view box, shapes filled, no strokes): the boot loader's
// boot, the letters SPN, an H-bridge, a four-port H-bridge block, the digits J1939 as outlines and a
// brake disc with its caliper.
#include <string_view>

namespace corvel::gui {

// Each literal is a raw string delimited by svg, so its double quotes need no escaping. inline
// constexpr gives one shared constant across translation units without a separate definition.
inline constexpr std::string_view own_icon_boot =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 2h8v10l6.3 2.1A3.5 3.5 0 0 1 21 17.4V19H4zM3 20h18v2h-18z"/></svg>)svg";
// Every drawing is a single path element whose subpaths are separate shapes. No fill or stroke
// attribute is set, so colour follows the SVG default fill.
inline constexpr std::string_view own_icon_spn =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M1 7h6v2h-6zM1 7h2v5h-2zM1 11h6v2h-6zM5 11h2v6h-2zM1 15h6v2h-6zM9 7h2v10h-2zM9 7h6v2h-6zM13 7h2v6h-2zM9 11h6v2h-6zM17 7h2v10h-2zM21 7h2v10h-2zM17 7h2l4 8v2h-2l-4-8z"/></svg>)svg";
inline constexpr std::string_view own_icon_j1939 =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3.5 7.5h1.2v4.5h-1.2zM3.5 12h1.2v4.5h-1.2zM1.1 15.3h3.6v1.2h-3.6zM1.1 12h1.2v4.5h-1.2zM8.05 7.5h1.2v4.5h-1.2zM8.05 12h1.2v4.5h-1.2zM10.2 7.5h3.6v1.2h-3.6zM12.6 7.5h1.2v4.5h-1.2zM12.6 12h1.2v4.5h-1.2zM10.2 15.3h3.6v1.2h-3.6zM10.2 7.5h1.2v4.5h-1.2zM10.2 11.4h3.6v1.2h-3.6zM14.75 7.5h3.6v1.2h-3.6zM17.15 7.5h1.2v4.5h-1.2zM17.15 12h1.2v4.5h-1.2zM14.75 15.3h3.6v1.2h-3.6zM14.75 11.4h3.6v1.2h-3.6zM19.3 7.5h3.6v1.2h-3.6zM21.7 7.5h1.2v4.5h-1.2zM21.7 12h1.2v4.5h-1.2zM19.3 15.3h3.6v1.2h-3.6zM19.3 7.5h1.2v4.5h-1.2zM19.3 11.4h3.6v1.2h-3.6z"/></svg>)svg";
inline constexpr std::string_view own_icon_hbridge =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 2h2v7h-2zM3 15h2v7h-2zM19 2h2v7h-2zM19 15h2v7h-2zM3 2h18v2h-18zM3 20h18v2h-18zM5 11h3.5v2h-3.5zM15.5 11h3.5v2h-3.5zM8.5 12a3.5 3.5 0 1 0 7.0 0a3.5 3.5 0 1 0 -7.0 0zM10 12a2 2 0 1 1 4 0a2 2 0 1 1 -4 0zM1 8l4 1-4 1zM23 8l-4 1 4 1zM1 14l4 1-4 1zM23 14l-4 1 4 1z"/></svg>)svg";
inline constexpr std::string_view own_icon_block_4port_h_bridge =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 3h14v18H3zM5 5v14h10V5zM17 5h5v2h-5zM17 9h5v2h-5zM17 13h5v2h-5zM17 17h5v2h-5zM7 8h1.5v8h-1.5zM11.5 8h1.5v8h-1.5zM7 11.25h6v1.5h-6z"/></svg>)svg";
// This drawing, like the others, keeps the same 24 × 24 view box as the generated table's
// documents, so a drawing added here needs that box too.
inline constexpr std::string_view own_icon_car_brake =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 13a8 8 0 1 0 16 0a8 8 0 1 0 -16 0zM8 13a3 3 0 1 1 6 0a3 3 0 1 1 -6 0zM14 2.6A10.5 10.5 0 0 1 21.4 10h-2.1A8.5 8.5 0 0 0 14 4.7z"/></svg>)svg";

}  // namespace corvel::gui
