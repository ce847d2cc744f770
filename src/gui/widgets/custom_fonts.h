#pragma once
// Private fonts: every "*.ttf" in the GUI data folder becomes available to this process. Called
// before the toolkit starts. Returns the files added.
#include <filesystem>
#include <vector>

namespace corvel::gui {

std::vector<std::filesystem::path> register_custom_fonts();
// The GUI's data folder: <program folder>/../share/corvel/gui.
std::filesystem::path gui_data_directory();

}  // namespace corvel::gui
