#pragma once
// Colours, sizes and units shared by the GUI's widgets (the signal widgets, the gauge, the data
// size property and the icons).
#include <cstdint>

namespace corvel::gui {

inline constexpr const char* DEFAULT_ICON_FILL = "#333333";
inline constexpr const char* DEFAULT_ICON_BACKGROUND = "#ffffff";

struct PixelSize {
  int width;
  int height;
};
inline constexpr PixelSize DEFAULT_SIGNAL_DISPLAY_SIZE{192, 64};
inline constexpr PixelSize MIN_SIGNAL_DISPLAY_SIZE{64, 48};

struct Rgb {
  unsigned char red, green, blue;
};
inline constexpr Rgb SIGNAL_BACKGROUND_COLOR{255, 255, 255};
inline constexpr Rgb SIGNAL_FOREGROUND_COLOR{32, 32, 32};
inline constexpr Rgb SIGNAL_HIGHLIGHT_COLOR{29, 153, 243};

// A display face; the toolkit falls back to its own when it is not installed.
inline constexpr const char* SIGNAL_FONT = "DejaVu Sans Condensed";
#ifdef _WIN32
inline constexpr int SIGNAL_FONT_SIZE = 14;
#else
inline constexpr int SIGNAL_FONT_SIZE = 20;
#endif

inline constexpr uint64_t SIZE_KiB = 1024;
inline constexpr uint64_t SIZE_MiB = 1048576;
inline constexpr uint64_t SIZE_GiB = 1073741824;
inline constexpr uint64_t SIZE_TiB = 1099511627776;

}  // namespace corvel::gui
