#pragma once
// Where the program's data files are: "<folder of the running executable>/../share/corvel", which
// holds in the build tree (build/bin → build/share/corvel) and in an installed tree
// (<prefix>/bin → <prefix>/share/corvel) alike.
#include <filesystem>
#include <string_view>

namespace corvel::hbridge {

std::filesystem::path data_directory();
// A file of the H-bridge module's data folder, e.g. hbridge_data_file("58207.dbc").
std::filesystem::path hbridge_data_file(std::string_view name);

}  // namespace corvel::hbridge
