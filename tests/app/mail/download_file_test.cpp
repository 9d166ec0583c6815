/*
 * Tests how attachment names are made safe for the disk and how files are written into a download
 * folder. safe_name is checked against a table of hostile and odd names and for cutting long names
 * by bytes. save_new is checked for numbering names that clash, refusing to write through a
 * planted link, keeping bytes exact, and raising an error when the folder cannot be made.
 */
#include "tessalykit/app/mail/download_file.h"

#include <gtest/gtest.h>

#include "tessalykit/errors.h"
#include "tessalykit/text/unicode.h"
#include "tests/support/test_env.h"

namespace tessalykit::download_file {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SafeNameTest, Table) {
  struct Case {
    std::string name;
    std::string fallback;
    std::string expected;
  };
  // Each row shows one rule. Path and reserved characters, control characters and U+0085 each
  // become one underscore. Runs of dots shrink to one. A name that cleans down to nothing uses the
  // fallback, itself cleaned ("../x" gives "_x"), and otherwise "unnamed". Surrounding blanks and
  // trailing dots go, and an invalid byte becomes U+FFFD.
  const Case cases[] = {
      {"成绩单.xlsx", "", "成绩单.xlsx"},
      {"a/b:c.txt", "", "a_b_c.txt"},
      {R"(<>:"\|?*.doc)", "", "________.doc"},
      {"../../.bashrc", "", "_._.bashrc"},
      {"..", "作业.pdf", "作业.pdf"},
      {" . ", "", "unnamed"},
      {"", "", "unnamed"},
      {"", "../x", "_x"},
      {"report..final...pdf", "", "report.final.pdf"},
      {"line\r\nbreak\t.txt", "", "line__break_.txt"},
      {std::string("nul\0byte", 8), "", "nul_byte"},
      {"\x7f\xc2\x85.txt", "", "__.txt"},
      {"  notes.txt.  ", "", "notes.txt"},
      {"bad\xff.txt", "", "bad\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_name(c.name, c.fallback), c.expected) << c.name;
}

TEST(SafeNameTest, LongNamesAreCutInBytesAndKeepTheirExtension) {
  // 300 three-byte characters make 900 bytes before ".pdf". The result must fit in 200 bytes,
  // split no character and keep the extension.
  std::string chinese;
  for (int i = 0; i < 300; ++i)
    chinese += "报";
  const std::string name = safe_name(chinese + ".pdf");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(text::is_valid_utf8(name));
  EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
  // 5000 letters, a dot and 40 more letters come out at exactly 200 bytes, so the cut fills the
  // whole limit.
  EXPECT_EQ(safe_name(std::string(5000, 'a') + "." + std::string(40, 'b')).size(), 200u);
}

TEST(SaveNewTest, NeverReplacesAndStaysInTheFolder) {
  TempDir dir;
  const fs::path downloads = dir.path() / "Downloads";
  // Downloads does not exist yet, so save_new has to create it. The unsafe name is cleaned before
  // it is used.
  const fs::path first = save_new(downloads, "a/b:c.txt", "one");
  EXPECT_EQ(first, downloads / "a_b_c.txt");
  const fs::path second = save_new(downloads, "a_b_c.txt", "two");
  const fs::path third = save_new(downloads, "a_b_c.txt", "three");
  // A clash adds " (n)" before the extension, counting up from 1, and the earlier files keep their
  // content.
  EXPECT_EQ(second, downloads / "a_b_c (1).txt");
  EXPECT_EQ(third, downloads / "a_b_c (2).txt");
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(read_file(third), "three");

  // A link planted under the name is never written through.
  write_file(dir.path() / "outside.txt", "keep");
  fs::create_symlink(dir.path() / "outside.txt", downloads / "planted.txt");
  const fs::path beside = save_new(downloads, "planted.txt", "new");
  EXPECT_EQ(beside, downloads / "planted (1).txt");
  EXPECT_EQ(read_file(dir.path() / "outside.txt"), "keep");

  // Binary content arrives unchanged; an empty payload is an empty file.
  const std::string bytes("\0\x01\xff\r\n", 5);
  EXPECT_EQ(read_file(save_new(downloads, "data.bin", bytes)), bytes);
  // With an empty name, the fourth argument serves as the fallback name, and an empty payload
  // still creates the file.
  EXPECT_EQ(read_file(save_new(downloads, "", "", "empty")), "");
  EXPECT_TRUE(fs::exists(downloads / "empty"));

  for (const auto& entry : fs::directory_iterator(downloads))
    EXPECT_EQ(entry.path().parent_path(), downloads);
}

TEST(SaveNewTest, AFolderThatCannotBeMadeIsAnOSError) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  try {
    // The path runs through a regular file, so the folder cannot be created. Reaching ADD_FAILURE
    // would mean no OSError was thrown.
    save_new(dir.path() / "file" / "Downloads", "a.txt", "x");
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("无法创建文件夹"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tessalykit::download_file
