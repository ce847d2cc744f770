/*
 * Serves the generated icon table by identifier, either as raw SVG text or as an icon object that
 * is built on the first request and cached for the rest of the program.
 */
#include "gui/icons/icons.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "gui/icons/icon_table.h"

namespace corvel::gui {

std::vector<std::string_view> icon_ids() {
  std::vector<std::string_view> ids;
  ids.reserve(kIconTable.size());
  for (const auto& entry : kIconTable) ids.push_back(entry.id);
  return ids;
}

std::optional<std::string_view> icon_svg(std::string_view id) {
  for (const auto& entry : kIconTable)
    if (entry.id == id) return entry.svg;
  return std::nullopt;
}

const EmbeddedSvgIcon& icon(std::string_view id) {
  // std::less<> lets find take the string_view directly, and entries are never erased, so the
  // references returned here stay valid.
  static std::map<std::string, std::unique_ptr<EmbeddedSvgIcon>, std::less<>> made;
  auto it = made.find(id);
  if (it != made.end()) return *it->second;
  auto svg = icon_svg(id);
  if (!svg) throw std::out_of_range("no icon named " + std::string(id));
  auto [pos, added] = made.emplace(std::string(id), std::make_unique<EmbeddedSvgIcon>(*svg));
  return *pos->second;
}

}  // namespace corvel::gui
