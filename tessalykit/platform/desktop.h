#pragma once
// Desktop calls the services make: opening a file, folder or web address with the
// user's default program, and the user's Downloads and Documents folders. The
// services receive them as a `Desktop` value, so tests never start a real program
// or write into a real home folder.

#include <filesystem>
#include <functional>
#include <string>

namespace tessalykit::platform {

namespace fs = std::filesystem;

// Starts xdg-open on the target with an argument vector (never a shell) and
// returns at once; false when it could not be started or the target looks like
// an option ("-...").
bool open_with_system(const std::string& target);

// The XDG user folders from user-dirs.dirs, else ~/Downloads and ~/Documents.
fs::path downloads_dir();
fs::path documents_dir();

struct Desktop {
  std::function<bool(const std::string&)> open = open_with_system;
  std::function<fs::path()> downloads = downloads_dir;
  std::function<fs::path()> documents = documents_dir;
};

}  // namespace tessalykit::platform
