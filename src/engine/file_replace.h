#pragma once
// Atomic file replacement: the new content is written to a temporary file in the target's folder,
// flushed to disk, and renamed over the target, so the target is always either the old file or the
// whole new one — never a part, whatever happens meanwhile. A symbolic link keeps pointing at the
// file it named (that file is replaced), and the file keeps its permissions.
//
// The temporary file is named "." + the target's name + "." + six letters or digits
// (".Corvel.cfg.a1B2c3") and is locked (flock) while it is written. A writer killed meanwhile
// leaves it behind; the next replacement of the same target removes such leftovers once they are
// unlocked and a few seconds old, so crashed saves do not pile up.
#include <filesystem>
#include <string>
#include <system_error>

namespace corvel {

// No error when the target now holds `data`. On failure (missing folder, no permission, full
// disk) the error says why and the target is untouched.
std::error_code replace_file(const std::filesystem::path& file, const std::string& data);

// Removes temporary files of replace_file for `file` that no writer holds any more; returns how
// many. Called by replace_file; exposed for tests.
int remove_stale_temporaries(const std::filesystem::path& file);

}  // namespace corvel
