#pragma once
// SVG icons recoloured at draw time. The source's shapes are gathered into one group painted in a
// single fill colour (strokes removed), over a full-size background rectangle; the result is
// rasterised by the toolkit's SVG support. So one monochrome source serves any theme.
#include <wx/bmpbndl.h>
#include <wx/colour.h>
#include <wx/icon.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class wxWindow;

namespace corvel::gui {

// A colour given as CSS text ("#333333", "blue") or as a toolkit colour.
using IconColour = std::variant<std::string, wxColour>;

// The current defaults (DEFAULT_ICON_FILL and DEFAULT_ICON_BACKGROUND until a dark system
// appearance exchanges them). GUI thread.
std::string default_icon_fill();
std::string default_icon_background();
void swap_icon_defaults();

// CSS text of a colour: toolkit colours and colour names become "#rrggbb"; anything the toolkit
// cannot read is passed on as written.
std::string css_colour(const IconColour& colour);

// The recoloured document: the source's view box, a background rectangle and one group holding
// every shape of the source with the fill and no stroke. Throws std::runtime_error when the text
// is not an SVG document.
std::string recolour_svg(std::string_view source, std::string_view background, double opacity,
                         std::string_view fill, double fill_opacity);

struct IconRender {
  std::optional<wxSize> size;  // absent: the view box size
  wxWindow* window = nullptr;  // its resolution scales the picture
  std::optional<IconColour> background;
  std::optional<double> opacity;
  std::optional<IconColour> fill;
  std::optional<double> fill_opacity;
};

class SvgIcon {
public:
  // Reads the whole file (an unreadable file gives an empty picture).
  explicit SvgIcon(const std::filesystem::path& file, std::optional<IconColour> background = std::nullopt,
                   double opacity = 0.0, std::optional<IconColour> fill = std::nullopt, double fill_opacity = 1.0);
  virtual ~SvgIcon() = default;

  // Renders with the given values; missing ones: background the system window colour, opacity and
  // fill opacity the stored ones, fill the current default fill.
  wxBitmap GetBitmap(const IconRender& render = {});
  wxIcon GetIcon(const IconRender& render = {});

  const std::string& source() const { return m_source; }
  // The document last rendered.
  const std::string& rendered() const { return m_rendered; }
  wxSize view_size() const { return m_view_size; }

protected:
  SvgIcon() = default;
  void set_source(std::string source);
  void render(std::string background, double opacity, std::string fill, double fill_opacity);
  wxBitmap bitmap_from_image(std::optional<wxSize> size, wxWindow* window) const;

  std::string m_source;
  std::string m_background;
  double m_opacity = 0.0;
  std::string m_fill;
  double m_fill_opacity = 1.0;
  std::string m_rendered;
  wxBitmapBundle m_image;
  wxSize m_view_size{24, 24};
};

// An icon whose SVG text is held in the program (the icon set). Its picture is built once, at
// construction, with the given values: background DEFAULT_ICON_BACKGROUND (current default),
// opacity 0, fill the current default fill, fill opacity 1 (0 counts as 1).
class EmbeddedSvgIcon final : public SvgIcon {
public:
  explicit EmbeddedSvgIcon(std::string_view svg, std::optional<IconColour> background = std::nullopt,
                           double opacity = 0.0, std::optional<IconColour> fill = std::nullopt,
                           double fill_opacity = 1.0);
  // The picture built at construction, at the given size (absent: the view box size).
  wxBitmap bitmap(std::optional<wxSize> size = std::nullopt, wxWindow* window = nullptr) const {
    return bitmap_from_image(size, window);
  }
};

}  // namespace corvel::gui
