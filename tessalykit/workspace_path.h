#pragma once
// The assistant's workspace: the one folder the student chose, to which every
// file the assistant reads, lists or writes is confined.
//
// A path named by the model is joined to the folder, resolved with every link
// followed and compared with the folder's own canonical form component by
// component ("ws2" is not inside "ws"). Opening happens on descriptors that are
// checked again after they are open: a file is read only when the descriptor's
// real location lies inside the folder, and a document is written through a
// temporary file created and renamed inside a directory descriptor that was
// checked the same way. A link swapped in between the path check and the open
// is therefore refused, and a rename never lands outside the folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/errors.h"

namespace tessalykit::workspace {

namespace fs = std::filesystem;

// No workspace chosen, for the file tools and for the listing.
inline constexpr std::string_view NOT_SET = "未设置 workspace, 请先在 Agent 页面选择";
inline constexpr std::string_view NOT_SET_SHORT = "未设置 workspace";

// A path that leads outside the workspace; the message names the path as the
// caller wrote it ("路径越出 workspace: ../x"), or none for the listing.
class EscapeError : public TessalyError {
 public:
  explicit EscapeError(std::string_view shown);
  EscapeError();
};

// The absolute form of `path` with every link followed and "." and ".."
// removed, like realpath but accepting a tail that does not exist yet (a file
// about to be created). A link whose target is missing is still followed.
// Throws TessalyError for a chain of links that does not end.
fs::path resolve_links(const fs::path& path);

// True when `path` is `root` or lies below it, compared by whole components.
// Both must be absolute and normal (as resolve_links returns them).
bool is_within(const fs::path& root, const fs::path& path);

// The files of a listing, relative to the workspace with "/" separators.
struct Listing {
  fs::path workspace;
  std::vector<std::string> files;
};

class Workspace {
 public:
  // `folder` as the settings hold it; an empty folder throws TessalyError with
  // `unset_message`. The folder need not exist.
  explicit Workspace(const fs::path& folder, std::string_view unset_message = NOT_SET);

  // The canonical folder.
  const fs::path& root() const { return root_; }

  // The full path of `path` (empty: the folder itself; absolute: taken as it
  // is) after the containment test; EscapeError naming `path` otherwise.
  fs::path resolve(std::string_view path) const;

  // Where a new Word document named `path` goes: resolved, its last extension
  // made ".docx" (replaced, or added when there is none), then resolved and
  // tested again, so a name that only the new extension turns into a link out,
  // or an empty path (the folder itself would become "<folder>.docx"), is
  // refused with EscapeError.
  fs::path resolve_docx(std::string_view path) const;

  // The whole content of a resolved regular file inside the workspace. A FIFO,
  // device, socket or folder is refused without being opened; a file larger
  // than `max_bytes` is refused. Errors name `shown`, the caller's path.
  std::string read_file(const fs::path& resolved, std::string_view shown,
                        std::uint64_t max_bytes) const;

  // The start of a resolved regular file as text: read as UTF-8 with every
  // undecodable byte sequence replaced by U+FFFD, cut to `max_chars` characters.
  // Reads only the bytes those characters can take, whatever the file's size.
  std::string read_text(const fs::path& resolved, std::string_view shown,
                        std::size_t max_chars = 8000) const;

  // Replaces (or creates) the resolved file with `bytes`: a temporary file in
  // the same folder, flushed, then renamed over the target, so the target is
  // either the old document or the new one, never half of one. A missing
  // folder fails the write (nothing is created); an existing file keeps its
  // permission bits.
  void write_file(const fs::path& resolved, std::string_view shown, std::string_view bytes) const;

  // The regular files under `subdir` (empty: the whole workspace) in path
  // order compared component by component, without any path that has a
  // component named ".git", at most `limit`. Links to folders are never
  // followed; a link to a file is listed when the file lies inside the
  // workspace. A `subdir` outside the workspace throws EscapeError without a
  // path; one that does not exist gives an empty list.
  Listing list_files(std::string_view subdir, std::size_t limit = 200) const;

 private:
  fs::path root_;
};

}  // namespace tessalykit::workspace
