#pragma once
// What this machine has learnt about accounts: which ones log in with the
// derived credential (the AuthHash) rather than the plain password. Once an
// account is known to use it, a server (or someone in between) that answers
// the account's public material as if it were a first-generation account, or
// without its salts, is refused: the plain password is never sent for it.
// Kept in one owner-only JSON file ({"server": ["user", ...]}).

#include <filesystem>
#include <string_view>

namespace tessalykit::sync {

namespace fs = std::filesystem;

class DerivedAccounts {
 public:
  explicit DerivedAccounts(fs::path file) : file_(std::move(file)) {}
  const fs::path& file() const { return file_; }

  bool knows(std::string_view server, std::string_view username) const;
  // Records the account; a failure to write is ignored (the account is then
  // only not protected on a later start).
  void remember(std::string_view server, std::string_view username) const;

 private:
  fs::path file_;
};

}  // namespace tessalykit::sync
