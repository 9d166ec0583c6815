/*
 * Copies the top-level entries of older data folders into the data directory once each, going
 * through a staging folder. merge_legacy_folders first lets finish_staging complete or drop
 * staging left by an interrupted start. It then runs merge_folder on each folder, which groups
 * names into families and skips families that are already recorded or already present. The
 * remaining families go to take_in, which copies them with FolderCopy, writes a complete mark and
 * renames the members into place. All decided names are written to the record in one add_taken_in
 * call at the end.
 */
#include "tessalykit/migrate/legacy_folders.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "tessalykit/logutil.h"
#include "tessalykit/migrate/legacy_files.h"
#include "tessalykit/migrate/migration_record.h"
#include "tessalykit/paths.h"

namespace tessalykit::migrate {
namespace {

// never_merged leaves names with this prefix out of a legacy folder, and finish_staging finds
// leftover staging folders by it.
constexpr std::string_view kStagingPrefix = ".tll-merge-";
// This file is written only after every member was copied and flushed, so its presence means the
// staging folder is whole.
constexpr const char* kCompleteMark = ".tll-merge-complete";

// errno must still hold the failed call's value, so this is called straight after that call.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Closes a descriptor when it goes.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// True when `outer` is `inner` or one of its ancestors (both resolved).
bool holds(const fs::path& outer, const fs::path& inner) {
  // Compares path elements, not characters. Example: outer /a/b and inner /a/b/c mismatch at
  // outer's end, so the result is true. Outer /a/b and inner /a/bc differ at b against bc, so the
  // result is false.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

void set_times_and_mode(const fs::path& path, const struct stat& from) {
  // utimensat expects access time first, then modification time. The mode keeps the permission,
  // setuid, setgid and sticky bits. Results are not checked, so on failure the copy keeps its
  // creation mode.
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  ::chmod(path.c_str(), from.st_mode & 07777);
}

// Copies one legacy folder's entries, following links only where they stay
// inside the folder and lead neither to a folder being copied nor to one that
// holds it.
class FolderCopy {
 public:
  FolderCopy(fs::path root, fs::path data_dir)
      : root_(std::move(root)), data_dir_(std::move(data_dir)) {}

  // Copies the entry `name` of the folder to `dst`. Throws on read and write
  // errors.
  void copy_entry(const std::string& name, const fs::path& dst) {
    // Each top-level entry starts with only the root open, so the back-up check sees the root and
    // the folders copy_real is inside.
    open_dirs_ = {root_};
    copy(root_ / name, dst);
  }

 private:
  void copy(const fs::path& src, const fs::path& dst) {
    // A link is resolved with canonical, so every link on the way to its target is followed before
    // the checks run.
    if (fs::symlink_status(src).type() != fs::file_type::symlink) {
      copy_real(src, dst);
      return;
    }
    std::error_code ec;
    const fs::path target = fs::canonical(src, ec);
    if (ec) {
      logutil::warn("migration: skipped the broken link " + shown(src));
      return;
    }
    // Example: with root /h/.campora, a link to /h/.campora/x passes, but a link to /h/notes or to
    // /h/.campora itself is skipped.
    if (target == root_ || !holds(root_, target)) {
      logutil::warn("migration: skipped the link " + shown(src) + ", it leads out of " +
                    root_.string());
      return;
    }
    // Example: a link inside /r/a/b that leads to /r/a is skipped, because /r/a is an open folder
    // and copying it would recurse into itself.
    for (const fs::path& dir : open_dirs_) {
      if (holds(target, dir)) {
        logutil::warn("migration: skipped the link " + shown(src) + ", it leads back up");
        return;
      }
    }
    copy_real(target, dst);
  }

  // `src` is resolved: no link on its way.
  void copy_real(const fs::path& src, const fs::path& dst) {
    // When the data directory lies under the legacy folder, the entry that holds it is skipped, so
    // the data directory is never copied into itself.
    if (holds(src, data_dir_)) {
      logutil::warn("migration: skipped " + shown(src) + ", it holds the data directory");
      return;
    }
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) throw_errno("cannot read", src);
    if (S_ISREG(st.st_mode)) {
      copy_file(src, dst, st);
    } else if (S_ISDIR(st.st_mode)) {
      // mkdir fails on an existing name, so a copy never merges into a folder. 0700 holds while
      // copying, and the source mode is applied after the children.
      if (::mkdir(dst.c_str(), 0700) != 0) throw_errno("cannot create", dst);
      std::vector<fs::path> children;
      for (const auto& child : fs::directory_iterator(src))
        children.push_back(child.path());
      std::sort(children.begin(), children.end());
      // The folder is pushed for its children's link checks and popped after them, so sibling
      // entries see only their ancestors as open.
      open_dirs_.push_back(src);
      for (const fs::path& child : children)
        copy(child, dst / child.filename());
      open_dirs_.pop_back();
      // Times are set after the children, because creating them would change the folder's
      // modification time.
      set_times_and_mode(dst, st);
    } else {
      logutil::warn("migration: skipped " + shown(src) + ", not a file or folder");
    }
  }

  static void copy_file(const fs::path& src, const fs::path& dst, const struct stat& st) {
    // O_NOFOLLOW: src is already resolved, so a link found at that path now makes the open fail.
    Fd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0) throw_errno("cannot read", src);
    // O_EXCL never writes into an existing file, and 0600 keeps the copy owner-only until
    // set_times_and_mode.
    Fd out{::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) throw_errno("cannot create", dst);
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(in.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw_errno("cannot read", src);
      if (n == 0) break;
      // A short write carries on from `done`. An interrupted read or write is simply tried again.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out.fd, buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw_errno("cannot write", dst);
        done += w;
      }
    }
    // The data is flushed before the complete mark can be written, so a marked staging folder
    // holds everything on disk.
    if (::fsync(out.fd) != 0) throw_errno("cannot flush", dst);
    set_times_and_mode(dst, st);
  }

  std::string shown(const fs::path& p) const { return p.lexically_relative(root_).string(); }

  fs::path root_;
  fs::path data_dir_;
  std::vector<fs::path> open_dirs_;
};

// The set a name belongs to, or the name alone.
std::vector<std::string> family_of(const std::string& name) {
  // Example: ".secret_key" gives {"secrets.json", ".secret_key"}, and "notes" gives {"notes"}.
  for (const auto* set : {&SECRETS_SET, &DATABASE_SET}) {
    if (std::find(set->begin(), set->end(), name) != set->end()) return *set;
  }
  return {name};
}

fs::path make_staging(const fs::path& data_dir) {
  // mkdtemp fills in the six Xs and creates the folder with mode 0700. It is inside the data
  // directory, so the later renames stay in one place.
  std::string pattern = (data_dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw_errno("cannot create a folder in", data_dir);
  return pattern;
}

void write_complete_mark(const fs::path& staging) {
  const fs::path mark = staging / kCompleteMark;
  Fd fd{::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) throw_errno("cannot write", mark);
}

// Copies the members into a staging folder, then renames them into place.
// Returns the names that came in (a link that was skipped does not).
std::vector<std::string> take_in(FolderCopy& copier, const fs::path& data_dir,
                                 const std::vector<std::string>& members,
                                 const std::function<void()>& checkpoint) {
  const fs::path staging = make_staging(data_dir);
  try {
    for (const std::string& name : members)
      copier.copy_entry(name, staging / name);
    write_complete_mark(staging);
  } catch (...) {
    // On any error, the staging folder and all partial copies are removed and the error is passed
    // on, so no member of the family comes in.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  // A stop here leaves a complete staging folder, which finish_staging moves in at the next start.
  if (checkpoint) checkpoint();
  std::vector<std::string> came_in;
  for (const std::string& name : members) {
    if (!exists_here(staging / name)) continue;  // a link that was skipped
    // This rename throws on failure. Members moved already stay, and the marked staging folder is
    // left for finish_staging.
    fs::rename(staging / name, data_dir / name);
    came_in.push_back(name);
    if (checkpoint) checkpoint();
  }
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  return came_in;
}

// Merges one folder; the names decided are added to `decided` as they go.
void merge_folder(const fs::path& root, const fs::path& data_dir,
                  const std::set<std::string>& already, std::vector<std::string>& decided,
                  const std::function<void()>& checkpoint) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!never_merged(name)) names.insert(name);
  }
  FolderCopy copier(root, data_dir);
  std::set<std::string> handled;
  for (const std::string& name : names) {
    if (handled.contains(name)) continue;
    const std::vector<std::string> family = family_of(name);
    std::vector<std::string> members;
    for (const std::string& member : family) {
      if (names.contains(member)) members.push_back(member);
    }
    handled.insert(members.begin(), members.end());
    // If any member was decided before, the whole family is skipped, so a set is never taken in
    // partly, in two starts.
    const bool seen = std::any_of(members.begin(), members.end(),
                                  [&](const std::string& m) { return already.contains(m); });
    if (seen) continue;
    // Presence is checked over the whole family, members the legacy folder lacks included.
    // Example: the folder has tessalykit.db and the data directory has tessalykit.db-wal, so
    // nothing is copied.
    const bool present = std::any_of(family.begin(), family.end(), [&](const std::string& m) {
      return exists_here(data_dir / m);
    });
    if (!present) {
      for (const std::string& in : take_in(copier, data_dir, members, checkpoint))
        logutil::log("migration: took in " + in + " from " + root.string());
    }
    // Names are recorded whether they were copied or left out. Skipped links are recorded too. A
    // family whose take_in threw is not recorded.
    decided.insert(decided.end(), members.begin(), members.end());
  }
}

}  // namespace

std::vector<fs::path> legacy_folders(const fs::path& home) {
  // .tessalykit is merged first, so it wins a name that both folders have.
  return {home / ".tessalykit", home / ".campora"};
}

bool never_merged(std::string_view name) {
  return name == ".tll-running" || name == ".tql-running" || name == paths::BACKUP_DIR ||
         name.starts_with(kStagingPrefix);
}

void finish_staging() {
  const fs::path data_dir = paths::root();
  std::vector<fs::path> staging;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().filename().string().starts_with(kStagingPrefix) &&
        it->symlink_status(type_ec).type() == fs::file_type::directory)
      staging.push_back(it->path());
  }
  for (const fs::path& dir : staging) {
    // Without the mark the copy may be partial, so the folder is only removed.
    if (exists_here(dir / kCompleteMark)) {
      std::vector<std::string> names;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
      for (const std::string& name : names) {
        // A name taken in the data directory meanwhile stays in staging and is removed along with
        // it.
        if (name == kCompleteMark || exists_here(data_dir / name)) continue;
        std::error_code move_ec;
        fs::rename(dir / name, data_dir / name, move_ec);
        if (!move_ec) logutil::log("migration: finished taking in " + name);
      }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

void merge_legacy_folders(const std::vector<fs::path>& folders,
                          const std::function<void()>& checkpoint) {
  finish_staging();
  std::error_code ec;
  // Resolved, so holds() and equivalent compare real paths. A data directory that cannot be
  // resolved ends the merge without an error.
  const fs::path data_dir = fs::canonical(paths::root(), ec);
  if (ec) return;
  std::map<std::string, std::vector<std::string>> decided;
  for (const fs::path& folder : folders) {
    std::error_code folder_ec;
    if (!fs::is_directory(folder, folder_ec)) continue;
    const fs::path root = fs::canonical(folder, folder_ec);
    if (folder_ec || fs::equivalent(root, data_dir, folder_ec)) continue;
    // Keyed by resolved path, which is how taken_in looks folders up. Names decided before an
    // error stay in the list and are still recorded.
    std::vector<std::string>& names = decided[root.string()];
    try {
      merge_folder(root, data_dir, taken_in(root.string()), names, checkpoint);
    } catch (...) {
      logutil::exc("migration: stopped taking entries from " + root.string());
    }
  }
  // One write covers every folder, including the names decided before a folder stopped. Its error
  // is the one that leaves this function.
  add_taken_in(decided);
  if (checkpoint) checkpoint();
}

}  // namespace tessalykit::migrate
