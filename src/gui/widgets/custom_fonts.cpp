/*
 * Finds the GUI data folder from the running executable's path and registers each ".ttf" file in
 * it with the toolkit as a private font.
 */
#include "gui/widgets/custom_fonts.h"

#include <wx/font.h>

#include <algorithm>
#include <system_error>

namespace corvel::gui {

std::filesystem::path gui_data_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the executable's link cannot be read, the folder is taken relative to the working
  // directory.
  if (ec) return std::filesystem::current_path() / "share" / "corvel" / "gui";
  return (exe.parent_path() / ".." / "share" / "corvel" / "gui").lexically_normal();
}

std::vector<std::filesystem::path> register_custom_fonts() {
  std::vector<std::filesystem::path> added;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(gui_data_directory(), ec)) {
    if (entry.path().extension() != ".ttf") continue;
#if wxUSE_PRIVATE_FONTS
    if (wxFont::AddPrivateFont(wxString::FromUTF8(entry.path().string()))) added.push_back(entry.path());
#endif
  }
  std::sort(added.begin(), added.end());
  return added;
}

}  // namespace corvel::gui
