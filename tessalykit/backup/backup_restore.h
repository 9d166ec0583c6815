#pragma once
// Putting an archive of _backups/ back into the data directory: the files it
// holds replace the ones of the same name, as unpacking it by hand would, and
// files it does not hold stay. Before anything is replaced, the data as it is
// now is backed up into an archive of its own, so a restore can be undone by
// restoring that one.
//
// Only what backups hold is ever written: settings.yaml, Schedule,
// tqll/state.json and files under tqll/lumvi/, tqll/mail/ and agent/, each by a
// plain relative name. An archive with anything else (a name leaving the data
// directory, another file) is refused whole and nothing is changed. Every
// restored file is written atomically and restricted to its owner.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/timeutil.h"

namespace tessalykit::backup {

struct Restored {
  std::string archive;             // the name restored
  std::string safety_archive;      // the backup of the data before, or empty
  std::vector<std::string> files;  // the names written, in archive order
};

// Whether `name` (forward slashes, relative) is a file backups hold.
bool restorable_name(std::string_view name);

// Restores the archive `name` of _backups/. `keep` is the number of archives
// kept when the safety backup is written. Throws TessalyError with a message
// for the student: no such archive, an archive that cannot be read or holds
// other files, or a file that cannot be written (the files written before it
// stay, and the safety backup holds the rest).
Restored restore_backup(std::string_view name, int keep, const Clock& clock = system_clock());

}  // namespace tessalykit::backup
