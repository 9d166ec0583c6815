#include "tessalykit/workspace_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "tessalykit/text/unicode.h"

namespace tessalykit::workspace {
namespace {

// Links followed while resolving one path before it counts as a loop (the
// kernel's own limit).
constexpr int kMaxLinkHops = 40;
// The listing stops descending below this depth and after reading this many
// directory entries, so a hostile tree cannot keep it busy or blow the stack.
constexpr int kMaxListDepth = 100;
constexpr std::size_t kMaxListVisits = 100000;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

[[noreturn]] void throw_os(const std::string& what) {
  throw OSError(what + ": " + std::generic_category().message(errno));
}

// Where an open descriptor really is, as the kernel names it.
std::optional<fs::path> real_location(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  if (buf.empty() || buf.front() != '/') return std::nullopt;  // "pipe:[..]", "anon_inode:.."
  return fs::path(buf);
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

EscapeError::EscapeError(std::string_view shown)
    : TessalyError("路径越出 workspace: " + std::string(shown)) {}
EscapeError::EscapeError() : TessalyError("路径越出 workspace") {}

fs::path resolve_links(const fs::path& path) {
  const fs::path start = path.is_absolute() ? path : fs::current_path() / path;
  // Components still to walk, the next one last.
  std::vector<std::string> pending;
  for (const auto& part : start)
    pending.push_back(part.string());
  std::reverse(pending.begin(), pending.end());

  fs::path done = "/";  // resolved so far; absolute and free of links
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "/") {
      done = "/";
      continue;
    }
    if (part == "..") {
      done = done.parent_path();  // the parent of "/" is "/"
      continue;
    }
    fs::path next = done / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // A plain entry, or one that does not exist (yet): taken as it is.
      done = std::move(next);
      continue;
    }
    if (++hops > kMaxLinkHops) throw TessalyError("链接层数过多, 无法解析路径: " + path.string());
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) {
      done = std::move(next);
      continue;
    }
    target.resize(static_cast<std::size_t>(n));
    std::vector<std::string> parts;
    for (const auto& p : fs::path(target))
      parts.push_back(p.string());
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  }
  return done;
}

bool is_within(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Workspace::Workspace(const fs::path& folder, std::string_view unset_message) {
  if (folder.empty()) throw TessalyError(std::string(unset_message));
  root_ = resolve_links(folder);
}

fs::path Workspace::resolve(std::string_view path) const {
  if (has_nul(path)) throw EscapeError(path);
  if (path.empty()) return root_;
  fs::path full = resolve_links(root_ / fs::path(std::string(path)));
  if (!is_within(root_, full)) throw EscapeError(path);
  return full;
}

fs::path Workspace::resolve_docx(std::string_view path) const {
  fs::path target = resolve(path);
  std::string ext = target.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != ".docx") target.replace_extension(".docx");
  // The new name may be a link of its own, and the folder itself turns into a
  // file beside it.
  target = resolve_links(target);
  if (target == root_ || !is_within(root_, target)) throw EscapeError(path);
  return target;
}

namespace {

// Opens a resolved path as a regular file inside `root`. The type is checked
// before opening, so a FIFO or device is never opened; the open itself does not
// block, does not follow a link put in place of the last component, and its
// descriptor is checked again: same file, still regular, really inside.
Fd open_regular(const fs::path& root, const fs::path& resolved, std::string_view shown) {
  struct stat before {};
  if (::stat(resolved.c_str(), &before) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw TessalyError("文件不存在: " + std::string(shown));
    throw_os("无法读取 " + std::string(shown));
  }
  if (S_ISDIR(before.st_mode)) throw TessalyError("这是文件夹, 不是文件: " + std::string(shown));
  if (!S_ISREG(before.st_mode)) throw TessalyError("不是普通文件, 不能读取: " + std::string(shown));

  Fd fd(::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) throw TessalyError("文件在读取时被替换, 请重试: " + std::string(shown));
    if (errno == ENOENT) throw TessalyError("文件不存在: " + std::string(shown));
    throw_os("无法读取 " + std::string(shown));
  }
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) throw_os("无法读取 " + std::string(shown));
  if (!S_ISREG(after.st_mode) || after.st_dev != before.st_dev || after.st_ino != before.st_ino)
    throw TessalyError("文件在读取时被替换, 请重试: " + std::string(shown));
  const auto where = real_location(fd.get());
  if (!where || !is_within(root, *where)) throw EscapeError(shown);
  return fd;
}

// Reads up to `max` bytes; `more` tells whether the file went on past them.
std::string read_up_to(int fd, std::size_t max, bool& more, std::string_view shown) {
  std::string out;
  out.resize(std::min<std::size_t>(max, 1 << 16));
  std::size_t have = 0;
  more = false;
  while (true) {
    if (have == out.size()) {
      if (have >= max) {
        char probe;
        ssize_t n;
        do {
          n = ::read(fd, &probe, 1);
        } while (n < 0 && errno == EINTR);
        more = n > 0;
        break;
      }
      out.resize(std::min(max, out.size() * 2));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os("无法读取 " + std::string(shown));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

std::string temp_name() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  static const char* const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned v = seed ^ (static_cast<unsigned>(::getpid()) << 16) ^ (counter++ * 2654435761u);
  std::string name = ".tqll-";
  for (int i = 0; i < 8; ++i, v /= 36)
    name += digits[v % 36];
  return name + ".tmp";
}

void write_all(int fd, std::string_view bytes, std::string_view shown) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os("无法保存 " + std::string(shown));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string Workspace::read_file(const fs::path& resolved, std::string_view shown,
                                 std::uint64_t max_bytes) const {
  Fd fd = open_regular(root_, resolved, shown);
  struct stat st {};
  const auto too_large = [&] {
    return TessalyError("文件过大(超过 " + std::to_string(max_bytes / (1024 * 1024)) +
                        " MB), 不能读取: " + std::string(shown));
  };
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes)
    throw too_large();
  bool more = false;
  std::string bytes = read_up_to(fd.get(), static_cast<std::size_t>(max_bytes), more, shown);
  if (more) throw too_large();  // it grew while being read
  return bytes;
}

std::string Workspace::read_text(const fs::path& resolved, std::string_view shown,
                                 std::size_t max_chars) const {
  Fd fd = open_regular(root_, resolved, shown);
  // A character takes at most four bytes, and each undecodable byte becomes a
  // character of its own, so these bytes always hold the first `max_chars`.
  bool more = false;
  const std::string bytes = read_up_to(fd.get(), max_chars * 4, more, shown);
  return text::cut(text::to_valid_utf8(bytes), max_chars);
}

void Workspace::write_file(const fs::path& resolved, std::string_view shown,
                           std::string_view bytes) const {
  const fs::path name = resolved.filename();
  if (name.empty() || resolved == root_)
    throw TessalyError("不能写入文件夹: " + std::string(shown));
  Fd dir(::open(resolved.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw TessalyError("文件夹不存在, 无法保存: " + std::string(shown));
    throw_os("无法保存 " + std::string(shown));
  }
  // The folder as opened is where the file goes, whatever its path names now.
  const auto where = real_location(dir.get());
  if (!where || !is_within(root_, *where)) throw EscapeError(shown);

  std::optional<mode_t> keep_mode;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) throw TessalyError("已有同名文件夹, 无法保存: " + std::string(shown));
    if (S_ISREG(st.st_mode)) keep_mode = st.st_mode & 07777;
  }

  std::string temp;
  Fd out;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temp = temp_name();
    out = Fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666));
    if (!out && errno != EEXIST) throw_os("无法保存 " + std::string(shown));
  }
  if (!out) throw_os("无法保存 " + std::string(shown));
  try {
    write_all(out.get(), bytes, shown);
    if (keep_mode) ::fchmod(out.get(), *keep_mode);
    if (::fsync(out.get()) != 0) throw_os("无法保存 " + std::string(shown));
    if (::close(out.release()) != 0) throw_os("无法保存 " + std::string(shown));
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
      throw_os("无法保存 " + std::string(shown));
  } catch (...) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    throw;
  }
  ::fsync(dir.get());  // the rename itself reaches the disk
}

namespace {

struct Walk {
  const fs::path& root;
  std::size_t limit;
  std::vector<std::string>& files;
  std::size_t visits = 0;

  // Reads the folder open on `fd` (taken over), its entries in name order.
  void folder(int fd, const std::string& rel, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(n);
      if (++visits > kMaxListVisits) break;
    }
    std::sort(names.begin(), names.end());
    const int dfd = ::dirfd(dir);
    for (const std::string& n : names) {
      if (files.size() >= limit) break;
      if (n == ".git") continue;
      struct stat st {};
      if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string child = rel.empty() ? n : rel + "/" + n;
      if (S_ISREG(st.st_mode)) {
        files.push_back(child);
      } else if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxListDepth) continue;
        const int sub = ::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) folder(sub, child, depth + 1);
      } else if (S_ISLNK(st.st_mode)) {
        // A link to a file the read tools would accept; links to folders are
        // never walked.
        const fs::path target = resolve_links(root / child);
        struct stat t {};
        if (is_within(root, target) && ::stat(target.c_str(), &t) == 0 && S_ISREG(t.st_mode))
          files.push_back(child);
      }
    }
    ::closedir(dir);
  }
};

}  // namespace

Listing Workspace::list_files(std::string_view subdir, std::size_t limit) const {
  Listing listing{root_, {}};
  if (has_nul(subdir)) throw EscapeError();
  const fs::path base = subdir.empty() ? root_ : resolve_links(root_ / std::string(subdir));
  if (!is_within(root_, base)) throw EscapeError();
  Fd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return listing;  // missing, or not a folder
  const auto where = real_location(fd.get());
  if (!where || !is_within(root_, *where)) throw EscapeError();
  std::string rel = base.lexically_relative(root_).generic_string();
  if (rel == ".") rel.clear();
  for (const auto& part : fs::path(rel))
    if (part == ".git") return listing;
  Walk walk{root_, limit, listing.files};
  walk.folder(fd.release(), rel, 0);
  return listing;
}

}  // namespace tessalykit::workspace
