#pragma once
// The `themes` service: which theme is current (only "system" exists), whether it is dark, and
// named theme properties (console_bg: the console's background colour name). Switching to a name
// that is not registered changes nothing.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/service.h"

namespace corvel::gui {

class Themes final : public Service {
public:
  Themes(Engine& engine, const std::string& path);

  bool dark() const { return m_dark; }
  const std::string& theme() const { return m_theme; }
  void set_theme(const std::string& name);
  std::optional<std::string> get(const std::string& property) const;

  std::string type_name() const override { return "Themes"; }

private:
  void load_system();

  std::map<std::string, std::function<void()>> m_loaders;
  std::string m_theme;
  bool m_dark = false;
  std::map<std::string, std::string> m_properties;
};

// Adds the service to the engine (domain "themes", path "themes", or "themes<index>").
std::shared_ptr<Themes> add_themes_service(Engine& engine, std::optional<int> index = std::nullopt);

// The luminance (0 … 1) of an RGB colour.
double luminance(unsigned char red, unsigned char green, unsigned char blue);

}  // namespace corvel::gui
