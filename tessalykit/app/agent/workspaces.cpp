/*
 * Keeps the assistant's workspace folder in the shared settings. Reads go through the settings'
 * read accessor. Setting a folder first normalises the path and creates it on disk, then makes it
 * current and adds it to the remembered list in one update that is saved. Creating a workspace by
 * name builds a folder under Documents and then goes through the same setting path.
 */
#include "tessalykit/app/agent/workspaces.h"

#include <algorithm>

#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/paths.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::agent {

std::string workspace_folder_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // Each of the nine characters listed becomes "_", so "a/b:c" becomes "a_b_c".
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  out = text::strip(out);
  // A name of dots alone would climb out of the parent folder.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) return "workspace";
  return out;
}

std::string Workspaces::current() const {
  return cfg_.read([](const ConfigValues& v) { return v.agent_workspace; });
}

std::vector<std::string> Workspaces::remembered() const {
  return cfg_.read([](const ConfigValues& v) { return v.agent_workspaces; });
}

std::string Workspaces::set(const std::string& path) {
  std::string folder = text::strip(path);
  if (folder.empty()) throw TessalyError("请填写 workspace 文件夹");
  // For "~" the substring starts at 1 and is empty, giving the home folder itself; for "~/notes"
  // it starts at 2 and gives home/notes.
  if (folder == "~" || folder.rfind("~/", 0) == 0)
    folder = (paths::home_dir() / folder.substr(std::min<std::size_t>(2, folder.size())))
                 .lexically_normal()
                 .string();
  // One trailing slash is dropped but "/" alone is kept, so "a/" and "a" match as the same
  // remembered entry.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Creating the directory comes before the settings change, so a creation failure throws and
  // leaves the settings untouched.
  fs::create_directories(folder);
  cfg_.update_and_save([&](ConfigValues& v) {
    v.agent_workspace = folder;
    // The folder is appended only when it is new, so the list keeps the order of first use without
    // duplicates.
    if (std::find(v.agent_workspaces.begin(), v.agent_workspaces.end(), folder) ==
        v.agent_workspaces.end())
      v.agent_workspaces.push_back(folder);
  });
  return folder;
}

std::string Workspaces::create(const std::string& name) {
  const fs::path folder =
      desktop_.documents() / "Tessaly Launcher Lite" / workspace_folder_name(name);
  return set(folder.string());
}

std::string Workspaces::open_in_file_manager() const {
  const std::string folder = current();
  if (folder.empty()) throw TessalyError("未设置 workspace");
  if (!desktop_.open(folder)) throw TessalyError("无法打开文件管理器: " + folder);
  return folder;
}

}  // namespace tessalykit::agent
