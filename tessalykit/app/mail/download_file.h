#pragma once
// Saving a file that came from outside (a mail attachment, a course file) into
// a folder of the student's, under a name the sender chose. The name is
// reduced to a plain file name, so it can never reach outside the folder, and
// a file that is there already is never replaced.

#include <filesystem>
#include <string>
#include <string_view>

namespace tessalykit::download_file {

namespace fs = std::filesystem;

// A plain file name made of `name`: the characters that separate paths or are
// not allowed in Windows names (< > : " / \ | ? *) and control characters
// become "_", runs of dots become one dot, white space and dots are trimmed
// from the ends, and the name is cut to 200 bytes (keeping a short
// extension). When nothing is left, the same is made of `fallback`, and
// "unnamed" when that is empty too.
std::string safe_name(std::string_view name, std::string_view fallback = "");

// Writes `bytes` to a new file in `folder` (created if missing) under
// safe_name(name, fallback); when that name is taken, "name (1).ext",
// "name (2).ext" ... Returns the new file's path. Throws OSError; a file cut
// short by a failed write is removed.
fs::path save_new(const fs::path& folder, std::string_view name, std::string_view bytes,
                  std::string_view fallback = "");

}  // namespace tessalykit::download_file
