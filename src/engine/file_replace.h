#pragma once
// Atomic file replacement: the new content is written to a temporary file in the target's folder,
// flushed to disk, and renamed over the target, so the target is always either the old file or the
// whole new one — never a part, whatever happens meanwhile. A symbolic link keeps pointing at the
// file it named (that file is replaced), and the file keeps its permissions.
#include <filesystem>
#include <string>

namespace corvel {

// False, with the target untouched, on any failure (missing folder, no permission, full disk).
bool replace_file(const std::filesystem::path& file, const std::string& data);

}  // namespace corvel
