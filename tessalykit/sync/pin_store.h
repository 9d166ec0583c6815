#pragma once
// Pinned server keys of the encrypted channel: one file per server in a folder
// (".sync/pinned" of the data directory, shared with the sibling program by
// the same naming rule). The file name is the server address after "://" with
// every character other than ASCII letters, digits, ".", "_" and "-" turned
// into "_", cut to 120 characters, plus ".txt"; the content is the 32-byte key
// as lower-case hex and a line feed. The folder is owner-only, and so is every
// file written into it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessalykit::sync {

namespace fs = std::filesystem;

std::string pin_file_name(std::string_view server);

class PinStore {
 public:
  explicit PinStore(fs::path folder) : folder_(std::move(folder)) {}
  const fs::path& folder() const { return folder_; }
  fs::path file_for(std::string_view server) const { return folder_ / pin_file_name(server); }

  // The pinned 32-byte key; absent when the file is missing, unreadable or not
  // hex of 32 bytes (upper-case hex counts).
  std::optional<std::string> read(std::string_view server) const;
  // Writes the pin; false when it cannot be written.
  bool write(std::string_view server, std::string_view key) const;
  // Removes the pin; a missing file or a failure is ignored.
  void remove(std::string_view server) const;

 private:
  fs::path folder_;
};

// Creates a folder (and its parents) readable by its owner only.
void make_private_folder(const fs::path& folder);

}  // namespace tessalykit::sync
