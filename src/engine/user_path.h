#pragma once
// Where the program's files are: the per-user configuration folder of an application
// (<LOCALAPPDATA>\<name> on Windows, $HOME/.config/<name> elsewhere, the password database's home
// folder when HOME is unset) and the folder of the data files shipped with the program.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvel {

// `system` names the system to answer for ("Windows" or "win32" for Windows, anything else for the
// others); empty means the running one. With `create` the folder is made with its parents; a folder
// that cannot be made is not an error here (writing the profile into it later fails quietly).
std::filesystem::path get_user_path(const std::string& name, bool create = false,
                                    std::string_view system = {});

// "<folder of the running executable>/../share/corvel": holds in the build tree (build/bin →
// build/share/corvel) and in an installed tree (<prefix>/bin → <prefix>/share/corvel) alike.
std::filesystem::path data_directory();

}  // namespace corvel
