#include "tessalykit/docx/zip_package.h"

#include <gtest/gtest.h>

#include <string>

#include "tessalykit/docx/docx_document.h"
#include "tests/docx/zip_bytes.h"

namespace tessalykit::docx {
namespace {

std::string error_of(std::string_view bytes, const Limits& limits) {
  try {
    read_paragraphs(bytes, limits);
  } catch (const DocxError& e) {
    return e.what();
  }
  return "(read)";
}

TEST(ZipPackage, PartsRoundTripAndUntouchedPartsStayAsStored) {
  ZipPackage fresh;
  fresh.put("a.txt", "第一版");
  fresh.put("b.bin", std::string(100000, 'z'));
  const std::string first = fresh.finish();

  ZipPackage opened(first, Limits{});
  EXPECT_EQ(opened.read("a.txt"), "第一版");
  EXPECT_EQ(opened.read("A.TXT"), "第一版");  // package part names ignore case
  EXPECT_EQ(opened.read("missing.xml"), std::nullopt);
  opened.put("a.txt", "第二版");
  opened.put("c/new.xml", "<x/>");
  const std::string second = opened.finish();

  const ZipPackage again(second, Limits{});
  EXPECT_EQ(again.read("a.txt"), "第二版");
  EXPECT_EQ(again.read("c/new.xml"), "<x/>");
  EXPECT_EQ(again.read("b.bin"), std::string(100000, 'z'));
  // b.bin's deflated bytes were copied, not inflated and compressed again.
  const auto stored = [](const std::string& b) {
    const std::size_t at = testing::data_offset(b, "b.bin");
    return b.substr(at, 64);
  };
  EXPECT_EQ(stored(second), stored(first));
}

// Archives that would inflate past the limits are refused before anything is
// inflated: the entry count is read from the end record before the archive is
// opened, and the declared sizes before any part is read.
TEST(ZipPackage, RefusesArchivesThatInflateTooFar) {
  const std::string doc = create_document("标题", {"段落"});
  const std::string zeros = build_package({{"word/document.xml", std::string(2 << 20, '\0')}});
  std::string claims_many = doc;
  testing::declare_entry_count(claims_many, 60000);

  const std::string too_big = "Word 文档解压后过大";
  const struct Case {
    const char* what;
    std::string bytes;
    Limits limits;
    std::string error_start;
  } cases[] = {
      {"more entries than allowed", doc, Limits{.max_entries = 5}, "Word 文档包含的条目过多(7 个)"},
      {"an end record claiming 60000 entries", claims_many, Limits{},
       "Word 文档包含的条目过多(60000 个)"},
      {"declared total past the limit", zeros, Limits{.max_total_bytes = 1 << 20}, too_big},
      {"one part past the part limit", zeros, Limits{.max_part_bytes = 1 << 20}, too_big},
      {"package file past the limit", doc, Limits{.max_package_bytes = 1000}, "Word 文档过大"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.bytes, c.limits).rfind(c.error_start, 0), 0u)
        << c.what << ": " << error_of(c.bytes, c.limits);
}

TEST(ZipPackage, APartThatHoldsMoreThanItDeclaresIsDamaged) {
  std::string xml =
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  for (int i = 0; i < 20000; ++i)
    xml += "<w:p><w:r><w:t>重复的段落</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  const std::string honest = build_package({{"word/document.xml", xml}});
  ASSERT_EQ(read_paragraphs(honest).size(), 20000u);

  // A header that declares 200 bytes for half a megabyte: the reader inflates
  // no more than declared plus one byte, then refuses.
  std::string lying = honest;
  testing::declare_size(lying, "word/document.xml", 200);
  EXPECT_EQ(error_of(lying, Limits{}), "无法打开 Word 文档: 文件已损坏, 或不是 .docx 格式");
  // One that declares 4 GiB is refused by the size checks before inflating.
  testing::declare_size(lying, "word/document.xml", 0xFFFFFFF0u);
  EXPECT_EQ(error_of(lying, Limits{}).rfind("Word 文档解压后过大", 0), 0u);
}

}  // namespace
}  // namespace tessalykit::docx
