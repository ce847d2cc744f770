/*
 * Builds the path of a named file inside the data directory's "hbridge" folder.
 */
#include "hbridge/data_paths.h"

#include "engine/user_path.h"

namespace corvel::hbridge {

std::filesystem::path hbridge_data_file(std::string_view name) { return data_directory() / "hbridge" / name; }

}  // namespace corvel::hbridge
