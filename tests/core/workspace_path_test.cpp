/*
 * Tests for `Workspace`, which maps a user's path text onto a real path inside one canonical root
 * folder and refuses any path that leads out, whether through `..`, an absolute path or a link.
 * Each test resolves a path first, then passes the result with the user's original text to
 * `read_text`, `read_file`, `write_file` or `list_files`; that text is what appears in the error
 * messages. The fixture builds a fresh tree in a temporary folder for every test. `error_of` turns
 * a thrown error into its message, and `expect_paths` runs a table of paths that are either
 * accepted or refused.
 */
#include "tessalykit/workspace_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace tessalykit::workspace {
namespace {

using testing::read_file;
using testing::write_file;

// A workspace "ws" with a sibling "ws2" beside it and a folder "out" that holds
// a secret; links inside the workspace lead in and out.
class WorkspaceTest : public ::testing::Test {
 protected:
  // Links that lead out: `link_out` is a relative folder link, `file_link_out` is an absolute file
  // link, and `dangling_out` names an outside file that does not exist. `link_in` and
  // `abs_link_in` lead back into `sub`. `loop` names itself.
  WorkspaceTest() {
    write_file(ws / "notes.txt", "笔记");
    write_file(ws / "sub/a.txt", "a");
    write_file(ws2 / "file.txt", "sibling");
    write_file(out / "secret.txt", "secret");
    // A relative target is taken from the link's own folder, so `../out` from `ws` reaches the
    // sibling `out`.
    fs::create_directory_symlink("../out", ws / "link_out");
    fs::create_symlink(out / "secret.txt", ws / "file_link_out");
    // The target is never created, yet the case below still expects `dangling_out` to be refused.
    fs::create_symlink(out / "not-yet.docx", ws / "dangling_out");
    fs::create_directory_symlink("sub", ws / "link_in");
    fs::create_directory_symlink(ws / "sub", ws / "abs_link_in");
    fs::create_symlink("loop", ws / "loop");
  }

  // `tmp` must be declared before the paths, because members are initialised in declaration order
  // and each path calls `tmp.path()`.
  testing::TempDir tmp;
  const fs::path ws = tmp.path() / "ws";
  const fs::path ws2 = tmp.path() / "ws2";
  const fs::path out = tmp.path() / "out";
};

// The message for an escape: a fixed prefix followed by the path exactly as the caller wrote it,
// not the resolved path.
std::string escape_text(const std::string& path) {
  return "路径越出 workspace: " + path;
}

// The message of the error `f` throws, or nothing when it succeeds.
template <typename F>
std::optional<std::string> error_of(F f) {
  // Only `std::exception` and its subclasses are caught; anything else still ends the test.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

// A path and where it leads, or nothing when it must be refused as an escape.
struct PathCase {
  std::string path;
  std::optional<fs::path> result;
};

template <typename F>
void expect_paths(const std::vector<PathCase>& cases, F resolve) {
  // A refused case must fail with exactly the escape message, so a different error, such as a
  // missing file, fails the case too.
  for (const auto& c : cases) {
    if (c.result) {
      EXPECT_EQ(resolve(c.path), *c.result) << c.path;
    } else {
      EXPECT_EQ(error_of([&] { resolve(c.path); }), escape_text(c.path)) << c.path;
    }
  }
}

// Whole components, not string prefixes: "/a/ws2" starts with "/a/ws" but lies outside it. A root
// with a trailing slash still contains its children, and "/" contains every absolute path.
TEST(WorkspacePathRule, ContainmentComparesWholeComponents) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  } cases[] = {
      {"/a/ws", "/a/ws", true},     {"/a/ws", "/a/ws/x/y", true}, {"/a/ws", "/a/ws2", false},
      {"/a/ws", "/a/ws2/x", false}, {"/a/ws", "/a", false},       {"/a/ws", "/b/ws", false},
      {"/", "/etc", true},          {"/a/ws/", "/a/ws/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_within(c.root, c.path), c.inside) << c.root << " " << c.path;
}

TEST_F(WorkspaceTest, ResolveAcceptsPathsInsideAndRefusesEveryWayOut) {
  // The empty path is the root itself. Paths that do not exist yet, such as
  // `new/folder/file.docx`, are accepted so they can be written. A `..` after a folder that does
  // not exist (`missing/../../out`) is refused all the same.
  const Workspace w(ws);
  expect_paths(
      {
          {"", ws},
          {"notes.txt", ws / "notes.txt"},
          {"sub/../notes.txt", ws / "notes.txt"},
          {"./sub//a.txt", ws / "sub/a.txt"},
          {"new/folder/file.docx", ws / "new/folder/file.docx"},
          {"link_in/a.txt", ws / "sub/a.txt"},
          {"abs_link_in/a.txt", ws / "sub/a.txt"},
          {(ws / "sub/a.txt").string(), ws / "sub/a.txt"},
          {"..", std::nullopt},
          {"../out/secret.txt", std::nullopt},
          {"sub/../../ws2/file.txt", std::nullopt},
          {"../ws2/file.txt", std::nullopt},
          {(ws2 / "file.txt").string(), std::nullopt},
          {"/etc/passwd", std::nullopt},
          {"link_out/secret.txt", std::nullopt},
          {"link_out", std::nullopt},
          {"file_link_out", std::nullopt},
          {"dangling_out", std::nullopt},
          {"missing/../../out", std::nullopt},
      },
      [&](const std::string& p) { return w.resolve(p); });
  // The link loop is only checked against the base error type, not the escape message.
  EXPECT_THROW(w.resolve("loop"), TessalyError);
  // A NUL byte would cut the path short in the system calls.
  EXPECT_THROW(w.resolve(std::string("notes.txt\0/../../out", 20)), EscapeError);
}

TEST_F(WorkspaceTest, TheWorkspaceIsTakenInItsCanonicalForm) {
  fs::create_directory_symlink(ws, tmp.path() / "ws_link");
  // The root is given through a folder link and a `sub/..` detour. `root()` reports it with both
  // removed, and later paths are judged against that form.
  const Workspace w(tmp.path() / "ws_link/sub/..");
  EXPECT_EQ(w.root(), ws);
  EXPECT_EQ(w.resolve("notes.txt"), ws / "notes.txt");
  EXPECT_EQ(error_of([&] { w.resolve("../ws2/file.txt"); }), escape_text("../ws2/file.txt"));
}

TEST(WorkspaceUnset, AnEmptyFolderIsNoWorkspace) {
  // With only a folder argument, an empty folder fails with the `NOT_SET` text; the second
  // argument picks the message used instead.
  EXPECT_EQ(error_of([] { Workspace w(""); }), std::string(NOT_SET));
  EXPECT_EQ(error_of([] { Workspace w("", NOT_SET_SHORT); }), "未设置 workspace");
}

// `resolve_docx` replaces only the last extension (`a.b.c` becomes `a.b.docx`) or adds one if
// there is none. An extension that is already `.docx` in any letter case is kept as written. Paths
// that name the root folder itself (empty, `.`, `sub/..`) are refused with the escape message.
TEST_F(WorkspaceTest, DocxTargetGetsTheExtensionAndIsCheckedAgain) {
  const Workspace w(ws);
  // A name that only the new extension turns into a link out.
  fs::create_symlink(out / "secret.docx", ws / "trap.docx");
  expect_paths(
      {
          {"report.txt", ws / "report.docx"},
          {"report", ws / "report.docx"},
          {"Report.DOCX", ws / "Report.DOCX"},
          {"a.b.c", ws / "a.b.docx"},
          {"sub/文档.md", ws / "sub/文档.docx"},
          {"", std::nullopt},
          {"sub/..", std::nullopt},
          {".", std::nullopt},
          {"../ws2/x.docx", std::nullopt},
          {"trap.txt", std::nullopt},
      },
      [&](const std::string& p) { return w.resolve_docx(p); });
}

TEST_F(WorkspaceTest, ReadTextDecodesLeniently) {
  const Workspace w(ws);
  // The invalid bytes are `\xff`, `\xfe` and the cut-off pair `\xe6\x95`, which is two bytes of a
  // three-byte character. That gives 1 + 1 + 2 = 4 replacement characters.
  write_file(ws / "mixed.txt", "数学\xff\xfe ok \xe6\x95");
  // Every undecodable byte, a cut-off character's too, becomes one U+FFFD.
  EXPECT_EQ(w.read_text(w.resolve("mixed.txt"), "mixed.txt"),
            "数学\xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(w.read_text(w.resolve("link_in/a.txt"), "link_in/a.txt"), "a");
}

// The cap is 8000 characters, not bytes. For example, 8001 four-byte emoji (32004 bytes) come back
// as 8000 emoji (32000 bytes), with no character split. 9000 invalid bytes become 8000
// replacements of three bytes each. A 10-character file comes back whole.
TEST_F(WorkspaceTest, ReadTextKeepsTheFirstCharactersOfALongFile) {
  const Workspace w(ws);
  struct Case {
    std::string unit;  // one character of 1 to 4 bytes, or an undecodable byte
    std::size_t count;
  } cases[] = {{"a", 9000}, {"文", 8500}, {"😀", 8001}, {"\xff", 9000}, {"文", 10}};
  for (const auto& c : cases) {
    std::string body;
    for (std::size_t i = 0; i < c.count; ++i)
      body += c.unit;
    write_file(ws / "long.txt", body);
    const std::string got = w.read_text(w.resolve("long.txt"), "long.txt");
    // U+FFFD takes three bytes in UTF-8, so an invalid one-byte unit grows in the expected text.
    const std::string one = c.unit == "\xff" ? "\xEF\xBF\xBD" : c.unit;
    std::string want;
    for (std::size_t i = 0; i < std::min<std::size_t>(c.count, 8000); ++i)
      want += one;
    EXPECT_EQ(got, want) << c.unit << " x" << c.count;
  }
}

TEST_F(WorkspaceTest, OnlyRegularFilesAreRead) {
  const Workspace w(ws);
  // A FIFO, a socket, a folder and a missing name each get their own message. The two non-regular
  // kinds share one message.
  ASSERT_EQ(::mkfifo((ws / "pipe").c_str(), 0600), 0);
  // A FIFO with no writer would block a reader that opened it.
  EXPECT_EQ(error_of([&] { w.read_text(w.resolve("pipe"), "pipe"); }),
            "不是普通文件, 不能读取: pipe");
  EXPECT_EQ(error_of([&] { w.read_file(w.resolve("pipe"), "pipe", 1000); }),
            "不是普通文件, 不能读取: pipe");
  // No one ever opened it: a writer that does not wait finds no reader.
  const int fd = ::open((ws / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, ENXIO);

  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (ws / "sock").string();
  // `sun_path` needs room for the terminating zero byte, which the zero-initialised `addr` already
  // supplies.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(error_of([&] { w.read_text(w.resolve("sock"), "sock"); }),
            "不是普通文件, 不能读取: sock");
  ::close(sock);

  EXPECT_EQ(error_of([&] { w.read_text(w.resolve("sub"), "sub"); }), "这是文件夹, 不是文件: sub");
  EXPECT_EQ(error_of([&] { w.read_text(w.resolve("nope.txt"), "nope.txt"); }),
            "文件不存在: nope.txt");
}

// `read_file` takes a byte limit and names it in MB in the message: 2 * 1024 * 1024 is reported as
// 2 MB. The 3 MiB file is over that limit. `notes.txt` is 6 bytes, well under 1024.
TEST_F(WorkspaceTest, ReadFileRefusesWhatIsTooLarge) {
  const Workspace w(ws);
  write_file(ws / "big.bin", std::string(3 * 1024 * 1024, 'x'));
  EXPECT_EQ(w.read_file(w.resolve("notes.txt"), "notes.txt", 1024), "笔记");
  EXPECT_EQ(error_of([&] { w.read_file(w.resolve("big.bin"), "big.bin", 2 * 1024 * 1024); }),
            "文件过大(超过 2 MB), 不能读取: big.bin");
}

// What the descriptor checks guarantee when a link is swapped in after the path
// was checked: the file read and the folder written into are those inside the
// workspace, or the call fails; nothing outside is read or written.
TEST_F(WorkspaceTest, ALinkSwappedInAfterTheCheckIsCaught) {
  // Both targets are resolved while `doc` is a real folder. `doc` is then replaced by a link to
  // `out`, so each stored path now leads outside, and the read and write calls must catch this
  // when they run.
  const Workspace w(ws);
  write_file(ws / "doc/a.txt", "inside");
  write_file(out / "a.txt", "outside");
  const fs::path read_target = w.resolve("doc/a.txt");
  const fs::path write_target = w.resolve("doc/new.docx");
  fs::rename(ws / "doc", ws / "doc.old");
  fs::create_directory_symlink(out, ws / "doc");

  EXPECT_EQ(error_of([&] { w.read_text(read_target, "doc/a.txt"); }), escape_text("doc/a.txt"));
  EXPECT_EQ(error_of([&] { w.read_file(read_target, "doc/a.txt", 1000); }),
            escape_text("doc/a.txt"));
  EXPECT_EQ(error_of([&] { w.write_file(write_target, "doc/new.docx", "x"); }),
            escape_text("doc/new.docx"));
  EXPECT_FALSE(fs::exists(out / "new.docx"));

  // The last component swapped for a link: reading refuses, writing replaces
  // the link itself and leaves the file it pointed to alone.
  const fs::path notes = w.resolve("notes.txt");
  // Only the final name changes here. Reading reports a replaced file rather than an escape.
  fs::remove(ws / "notes.txt");
  fs::create_symlink(out / "secret.txt", ws / "notes.txt");
  EXPECT_EQ(error_of([&] { w.read_text(notes, "notes.txt"); }),
            "文件在读取时被替换, 请重试: notes.txt");
  w.write_file(notes, "notes.txt", "new notes");
  EXPECT_FALSE(fs::is_symlink(ws / "notes.txt"));
  EXPECT_EQ(read_file(ws / "notes.txt"), "new notes");
  EXPECT_EQ(read_file(out / "secret.txt"), "secret");
}

// The second write keeps the 0640 mode set on the file it replaces. A missing parent folder is not
// created. A target that is a folder, or the root itself (empty text, so the message ends in ":
// "), is refused.
TEST_F(WorkspaceTest, WriteReplacesThroughATemporaryFileInTheSameFolder) {
  const Workspace w(ws);
  w.write_file(w.resolve("sub/new.docx"), "sub/new.docx", "first");
  EXPECT_EQ(read_file(ws / "sub/new.docx"), "first");

  ::chmod((ws / "sub/new.docx").c_str(), 0640);
  w.write_file(w.resolve("sub/new.docx"), "sub/new.docx", "second");
  EXPECT_EQ(read_file(ws / "sub/new.docx"), "second");
  struct stat st {};
  ASSERT_EQ(::stat((ws / "sub/new.docx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  EXPECT_EQ(error_of([&] { w.write_file(w.resolve("nofolder/x.docx"), "nofolder/x.docx", "x"); }),
            "文件夹不存在, 无法保存: nofolder/x.docx");
  EXPECT_FALSE(fs::exists(ws / "nofolder"));
  EXPECT_EQ(error_of([&] { w.write_file(w.resolve("sub"), "sub", "x"); }),
            "已有同名文件夹, 无法保存: sub");
  EXPECT_EQ(error_of([&] { w.write_file(w.resolve(""), "", "x"); }), "不能写入文件夹: ");

  // Only the documents are left: no temporary file stays behind.
  std::vector<std::string> names;
  // Exactly `a.txt` and `new.docx` must be present, so a leftover temporary file of any name would
  // fail the test.
  for (const auto& e : fs::directory_iterator(ws / "sub"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "new.docx"}));
}

TEST_F(WorkspaceTest, WriteFailureLeavesTheOldDocument) {
  const Workspace w(ws);
  // Besides `a.txt` from the fixture, this is the second entry counted at the end.
  write_file(ws / "sub/keep.docx", "old");
  {
    // The write fails after the temporary file exists, as on a full disk.
    const testing::FileSizeLimit limit(64);
    // 4096 bytes exceed the 64-byte limit, and the limit lasts only until the end of this block.
    // The failure surfaces as `OSError`.
    EXPECT_THROW(w.write_file(w.resolve("sub/keep.docx"), "sub/keep.docx", std::string(4096, 'x')),
                 OSError);
  }
  EXPECT_EQ(read_file(ws / "sub/keep.docx"), "old");
  // Two entries, `a.txt` and `keep.docx`, show that the temporary file was removed after the
  // failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws / "sub"), fs::directory_iterator()), 2);
}

// Fixture entries are removed first to leave a known set. The full listing leaves out `.git` at
// any depth (folders and the `a/.git` file alike), folder links, the FIFO and `file_link_out`,
// which leads out. It keeps `file_link_in`. `B.txt` comes first because capital letters sort
// before lowercase bytes.
TEST_F(WorkspaceTest, ListingWalksInComponentOrderWithoutGitOrFolderLinks) {
  const Workspace w(ws);
  fs::remove(ws / "notes.txt");
  fs::remove_all(ws / "sub");
  fs::remove(ws / "dangling_out");
  fs::remove(ws / "loop");
  write_file(ws / "B.txt", "");
  write_file(ws / "a-b.txt", "");
  write_file(ws / "a/b.txt", "");
  write_file(ws / "a/c/d.txt", "");
  write_file(ws / ".git/config", "");
  write_file(ws / "a/.git", "gitdir: elsewhere");
  write_file(ws / "x/.git/objects/o", "");
  write_file(ws / "中文/作业.docx", "");
  fs::create_symlink("a/b.txt", ws / "file_link_in");
  fs::create_directory_symlink("a", ws / "folder_link_in");
  ASSERT_EQ(::mkfifo((ws / "a/pipe").c_str(), 0600), 0);

  const Listing all = w.list_files("");
  EXPECT_EQ(all.workspace, ws);
  // Component order puts "a/..." before "a-b.txt" (plain text order would not).
  EXPECT_EQ(all.files, (std::vector<std::string>{"B.txt", "a/b.txt", "a/c/d.txt", "a-b.txt",
                                                 "file_link_in", "中文/作业.docx"}));
  // The second argument caps how many files are returned; the cap takes the first ones in listing
  // order.
  EXPECT_EQ(w.list_files("", 3).files, (std::vector<std::string>{"B.txt", "a/b.txt", "a/c/d.txt"}));
  EXPECT_EQ(w.list_files("a").files, (std::vector<std::string>{"a/b.txt", "a/c/d.txt"}));
  // A folder reached through a link is listed under its real path (`a/...`), relative to the root.
  EXPECT_EQ(w.list_files("folder_link_in/c").files, (std::vector<std::string>{"a/c/d.txt"}));
  // A `.git` folder, a missing folder or a file given as the folder each yield an empty list, not
  // an error.
  EXPECT_TRUE(w.list_files("x/.git").files.empty());
  EXPECT_TRUE(w.list_files("missing").files.empty());
  EXPECT_TRUE(w.list_files("B.txt").files.empty());
  // For listings the escape message has no path appended.
  for (const std::string subdir : {"../ws2", "link_out", "..", "/etc"})
    EXPECT_EQ(error_of([&] { w.list_files(subdir); }), "路径越出 workspace") << subdir;
}

TEST(WorkspaceListing, AMissingWorkspaceFolderListsNothing) {
  testing::TempDir tmp;
  // A workspace may name a folder that does not exist; the constructor accepts it and the listing
  // is simply empty.
  const Workspace w(tmp.path() / "gone");
  EXPECT_TRUE(w.list_files("").files.empty());
}

}  // namespace
}  // namespace tessalykit::workspace
