#pragma once
// The assistant's workspace folder setting: the current folder and the folders
// used before, in order of first use.

#include <filesystem>
#include <string>
#include <vector>

#include "tessalykit/platform/desktop.h"

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

namespace fs = std::filesystem;

class Workspaces {
 public:
  Workspaces(Config& cfg, platform::Desktop desktop) : cfg_(cfg), desktop_(std::move(desktop)) {}

  // The folder, or empty when none is set.
  std::string current() const;
  std::vector<std::string> remembered() const;
  // A leading "~" becomes the home folder; the folder is created with its
  // parents, made current and remembered, and the settings are saved.
  std::string set(const std::string& path);
  // A folder named `name` under Documents/"Tessaly Launcher Lite" (characters
  // that cannot be in a file name become "_"; empty: "workspace"), set as
  // above.
  std::string create(const std::string& name);
  // Opens the workspace folder in the file manager; "未设置 workspace" without
  // one. Answers the folder.
  std::string open_in_file_manager() const;

 private:
  Config& cfg_;
  platform::Desktop desktop_;
};

// The name with \ / : * ? " < > | replaced by "_", trimmed; "workspace" when
// nothing is left.
std::string workspace_folder_name(const std::string& name);

}  // namespace tessalykit::agent
