/*
 * Recolours SVG sources and rasterises them into icons. recolour_svg rebuilds a document as a
 * background rectangle plus one group that holds the source's shapes with their paint attributes
 * removed. SvgIcon stores the source and its view size, renders again on each GetBitmap call and
 * scales the result for a window. EmbeddedSvgIcon renders once, at construction. The default fill
 * and background are process-wide strings.
 */
#include "gui/widgets/svg_icon.h"

#include <fmt/format.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "gui/widgets/constants.h"

namespace corvel::gui {

namespace {

// These are shared by every icon that uses the defaults; each swap_icon_defaults call exchanges
// the two.
std::string g_icon_fill = DEFAULT_ICON_FILL;
std::string g_icon_background = DEFAULT_ICON_BACKGROUND;

// Paint attributes a source may set on its own shapes; they would override the group's.
constexpr const char* kPaintAttributes[] = {"fill", "fill-opacity", "stroke", "stroke-width", "stroke-opacity",
                                            "style", "opacity", "class"};

void strip_paint(pugi::xml_node node) {
  // Recurses through element children only; text and comment nodes carry no attributes.
  for (const char* name : kPaintAttributes) node.remove_attribute(name);
  for (auto child : node.children())
    if (child.type() == pugi::node_element) strip_paint(child);
}

// Gives the shortest form: 1.0 becomes "1" and 0.25 becomes "0.25".
std::string number_text(double v) { return fmt::format("{:g}", v); }

wxSize parse_view_size(std::string_view view_box) {
  double x = 0, y = 0, w = 0, h = 0;
  std::string text(view_box);
  for (char& c : text)
    if (c == ',') c = ' ';
  std::istringstream parts(text);
  // Commas count as blanks, so "0,0,16.4,16.6" rounds to 16 × 17. A missing, malformed or
  // non-positive box gives 24 × 24.
  if (parts >> x >> y >> w >> h && w > 0 && h > 0)
    return {static_cast<int>(w + 0.5), static_cast<int>(h + 0.5)};
  return {24, 24};
}

}  // namespace

std::string default_icon_fill() { return g_icon_fill; }
std::string default_icon_background() { return g_icon_background; }
void swap_icon_defaults() { std::swap(g_icon_fill, g_icon_background); }

std::string css_colour(const IconColour& colour) {
  if (const auto* c = std::get_if<wxColour>(&colour))
    return c->IsOk() ? c->GetAsString(wxC2S_HTML_SYNTAX).utf8_string() : std::string("none");
  const std::string& text = std::get<std::string>(colour);
  wxColour parsed;
  // Hex text is kept as written; a name the toolkit knows, such as "blue", becomes its "#rrggbb"
  // form.
  if (!text.empty() && text[0] != '#' && parsed.Set(wxString::FromUTF8(text)))
    return parsed.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
  return text;
}

std::string recolour_svg(std::string_view source, std::string_view background, double opacity, std::string_view fill,
                         double fill_opacity) {
  pugi::xml_document doc;
  if (!doc.load_buffer(source.data(), source.size())) throw std::runtime_error("not an XML document");
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "svg") throw std::runtime_error("not an SVG document");
  std::string view_box = root.attribute("viewBox").value();
  while (root.first_attribute()) root.remove_attribute(root.first_attribute());
  root.append_attribute("xmlns") = "http://www.w3.org/2000/svg";
  if (!view_box.empty()) root.append_attribute("viewBox") = view_box.c_str();

  pugi::xml_node group = root.prepend_child("g");
  group.append_attribute("stroke") = "none";
  group.append_attribute("stroke-width") = "0";
  group.append_attribute("fill") = std::string(fill).c_str();
  group.append_attribute("fill-opacity") = number_text(fill_opacity).c_str();
  // The group is the first child, so moving its next sibling again and again carries all the
  // original children into it, in order.
  while (pugi::xml_node child = group.next_sibling()) {
    pugi::xml_node moved = group.append_move(child);
    if (moved.type() == pugi::node_element) strip_paint(moved);
  }
  // The rectangle is prepended after the group, so it comes first and is painted underneath the
  // shapes.
  pugi::xml_node rect = root.prepend_child("rect");
  wxSize view = parse_view_size(view_box);
  // The view box's own units rather than "100%": the rasteriser resolves percentages against the
  // output size, not the view box.
  rect.append_attribute("width") = view.x;
  rect.append_attribute("height") = view.y;
  rect.append_attribute("fill") = std::string(background).c_str();
  rect.append_attribute("fill-opacity") = number_text(opacity).c_str();

  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

SvgIcon::SvgIcon(const std::filesystem::path& file, std::optional<IconColour> background, double opacity,
                 std::optional<IconColour> fill, double fill_opacity)
    : m_opacity(opacity), m_fill_opacity(fill_opacity) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  set_source(text.str());
  if (background) m_background = css_colour(*background);
  if (fill) m_fill = css_colour(*fill);
}

void SvgIcon::set_source(std::string source) {
  m_source = std::move(source);
  pugi::xml_document doc;
  // A source that does not parse keeps the previous view size, which is 24 × 24 at first.
  if (doc.load_string(m_source.c_str())) m_view_size = parse_view_size(doc.document_element().attribute("viewBox").value());
}

void SvgIcon::render(std::string background, double opacity, std::string fill, double fill_opacity) {
  m_background = std::move(background);
  m_opacity = opacity;
  m_fill = std::move(fill);
  m_fill_opacity = fill_opacity;
  try {
    m_rendered = recolour_svg(m_source, m_background, m_opacity, m_fill, m_fill_opacity);
    m_image = wxBitmapBundle::FromSVG(m_rendered.c_str(), m_view_size);
  } catch (const std::exception&) {
    m_rendered.clear();
    m_image = wxBitmapBundle();
  }
}

wxBitmap SvgIcon::bitmap_from_image(std::optional<wxSize> size, wxWindow* window) const {
  wxSize want = size.value_or(m_view_size);
  // Window scaling applies to the default size as well as to one that is given.
  if (window) want = window->FromDIP(want);
  // Returns a blank 32-bit bitmap of the wanted size when nothing was rendered.
  if (!m_image.IsOk()) return wxBitmap(want.x, want.y, 32);
  return m_image.GetBitmap(want);
}

wxBitmap SvgIcon::GetBitmap(const IconRender& r) {
  std::string background = r.background ? css_colour(*r.background)
                                        : css_colour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  std::string fill = r.fill ? css_colour(*r.fill) : default_icon_fill();
  // Every call renders again, so the stored colours and opacities are replaced by this request's
  // values.
  render(std::move(background), r.opacity.value_or(m_opacity), std::move(fill), r.fill_opacity.value_or(m_fill_opacity));
  return bitmap_from_image(r.size, r.window);
}

wxIcon SvgIcon::GetIcon(const IconRender& r) {
  wxIcon icon;
  // The icon is a copy of the bitmap rendered for the same request.
  icon.CopyFromBitmap(GetBitmap(r));
  return icon;
}

EmbeddedSvgIcon::EmbeddedSvgIcon(std::string_view svg, std::optional<IconColour> background, double opacity,
                                 std::optional<IconColour> fill, double fill_opacity) {
  set_source(std::string(svg));
  // A zero fill opacity would hide every shape, so it is treated as full.
  if (fill_opacity == 0.0) fill_opacity = 1.0;
  render(background ? css_colour(*background) : default_icon_background(), opacity,
         fill ? css_colour(*fill) : default_icon_fill(), fill_opacity);
}

}  // namespace corvel::gui
