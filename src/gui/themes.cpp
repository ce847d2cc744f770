/*
 * The themes service keeps a map from theme name to loader. The constructor registers the "system"
 * loader and runs it, so dark(), theme() and console_bg are set from the start.
 */
#include "gui/themes.h"

#include <wx/settings.h>

#include "engine/engine.h"

namespace corvel::gui {

double luminance(unsigned char red, unsigned char green, unsigned char blue) {
  // The channels are weighted 0.299, 0.587 and 0.114. White gives 1.0; a background of (30, 30,
  // 30) gives about 0.12, which load_system counts as dark.
  return (0.299 * red + 0.587 * green + 0.114 * blue) / 255.0;
}

Themes::Themes(Engine& engine, const std::string& path) : Service(engine, path) {
  m_loaders["system"] = [this] { load_system(); };
  set_theme("system");
}

void Themes::set_theme(const std::string& name) {
  auto it = m_loaders.find(name);
  if (it == m_loaders.end()) return;
  it->second();
}

std::optional<std::string> Themes::get(const std::string& property) const {
  auto it = m_properties.find(property);
  if (it == m_properties.end()) return std::nullopt;
  return it->second;
}

void Themes::load_system() {
  m_theme = "system";
  wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  m_dark = luminance(bg.Red(), bg.Green(), bg.Blue()) < 0.5;
  m_properties["console_bg"] = m_dark ? "DARK SLATE GREY" : "WHITE";
}

std::shared_ptr<Themes> add_themes_service(Engine& engine, std::optional<int> index) {
  std::string path = index ? "themes" + std::to_string(*index) : "themes";
  auto themes = std::make_shared<Themes>(engine, path);
  engine.add_service("themes", themes, "provider/themes/system", true);
  return themes;
}

}  // namespace corvel::gui
