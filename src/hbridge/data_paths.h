#pragma once
// Where the H-bridge module's data files are: the "hbridge" folder of the program's data folder
// (data_directory(), engine/user_path.h).
#include <filesystem>
#include <string_view>

namespace corvel::hbridge {

// A file of the H-bridge module's data folder, e.g. hbridge_data_file("58207.dbc").
std::filesystem::path hbridge_data_file(std::string_view name);

}  // namespace corvel::hbridge
