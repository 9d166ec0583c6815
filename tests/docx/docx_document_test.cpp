/*
 * Tests for the `.docx` functions: `create_document` builds a document from a heading and
 * paragraphs, `append_paragraphs` adds paragraphs to an existing package, and `read_paragraphs`
 * extracts the visible text. New documents are checked both with python-docx, through a helper
 * script, and with `read_paragraphs`. Documents as another writer would produce them are assembled
 * part by part with `build_package`. Damaged or non-Word inputs must fail with one fixed message.
 */
#include "tessalykit/docx/docx_document.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tessalykit/json.h"
#include "tests/docx/zip_bytes.h"
#include "tests/support/test_env.h"

namespace tessalykit::docx {
namespace {

using Strings = std::vector<std::string>;

// What python-docx reads from the document: paragraphs with their style names,
// the title property and the number of sections.
json read_with_python_docx(const std::string& bytes) {
  // The bytes go to a temporary file, which the script at `TQLL_PYTHON_DOCX_READER` reads. Its
  // standard error is merged into the output, so a failure message carries the script's complaint.
  tessalykit::testing::TempDir tmp;
  const auto file = tmp.path() / "doc.docx";
  tessalykit::testing::write_file(file, bytes);
  const std::string command =
      "/usr/bin/python3 " + std::string(TQLL_PYTHON_DOCX_READER) + " " + file.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start python3");
  std::string output;
  char buf[4096];
  // Reads in 4096-byte chunks until `fread` returns 0.
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    output.append(buf, n);
  const int status = ::pclose(pipe);
  // A signal or a nonzero exit code throws; only a clean exit has its output parsed as JSON.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(
        "python-docx could not read the document (is python3-docx "
        "installed? scripts/setup --tests): " +
        output);
  return json::parse(output);
}

// Reduces python-docx's result to `[style, text]` pairs so a whole document compares in one
// `EXPECT_EQ`.
json python_paragraphs(const json& read) {
  json out = json::array();
  for (const auto& p : read["paragraphs"])
    out.push_back(json::array({p["style"], p["text"]}));
  return out;
}

// The string with a NUL is built with an explicit length, because a plain `const char*` would end
// at the NUL and drop the rest.
const Strings kAwkward = {
    "第一段: 数学 & 物理 <重点> \"引号\" 'apos'",
    "",
    "   ",
    "制表\t符与\n换行",
    "Windows\r\n行尾与单独\r回车",
    std::string("控制字符\x01\x07\x1b被去掉, 空字符\0也是", 43),
    "坏字节 \xff\xfe 换成替代符",
    "  前后空格保留  ",
    "😀 表情与 ]]> 和 &amp; 原样",
};

// python-docx sees the heading as "Heading 1" and every paragraph as "Normal", blank ones
// included. CRLF and a lone CR both become `\n`. Control characters and the NUL are dropped, and
// each bad byte becomes U+FFFD. `&`, `<` and `]]>` come through as text.
TEST(DocxCreate, AnIndependentReaderSeesTheHeadingAndEveryParagraph) {
  const std::string bytes = create_document("期中复习 & <计划>", kAwkward);
  const json read = read_with_python_docx(bytes);
  EXPECT_EQ(read["title"], "期中复习 & <计划>");
  EXPECT_EQ(read["sections"], 1);
  EXPECT_EQ(python_paragraphs(read), json::parse(R"([
    ["Heading 1", "期中复习 & <计划>"],
    ["Normal", "第一段: 数学 & 物理 <重点> \"引号\" 'apos'"],
    ["Normal", ""],
    ["Normal", "   "],
    ["Normal", "制表\t符与\n换行"],
    ["Normal", "Windows\n行尾与单独\n回车"],
    ["Normal", "控制字符被去掉, 空字符也是"],
    ["Normal", "坏字节 \ufffd\ufffd 换成替代符"],
    ["Normal", "  前后空格保留  "],
    ["Normal", "😀 表情与 ]]> 和 &amp; 原样"]
  ])"));
}

// Unlike python-docx, `read_paragraphs` skips empty and whitespace-only paragraphs, but it keeps
// leading and trailing spaces inside a paragraph that has other text.
TEST(DocxCreate, OurReaderGetsTheTextBackWithoutBlankParagraphs) {
  EXPECT_EQ(read_paragraphs(create_document("标题", kAwkward)),
            (Strings{"标题", "第一段: 数学 & 物理 <重点> \"引号\" 'apos'", "制表\t符与\n换行",
                     "Windows\n行尾与单独\n回车", "控制字符被去掉, 空字符也是",
                     "坏字节 \xEF\xBF\xBD\xEF\xBF\xBD 换成替代符", "  前后空格保留  ",
                     "😀 表情与 ]]> 和 &amp; 原样"}));
  EXPECT_EQ(read_paragraphs(create_document("", {})), Strings{});
}

TEST(DocxAppend, ParagraphsGoAtTheEndAndEverythingElseStays) {
  // A document with a picture part that must come through byte for byte.
  std::string picture;
  // Each byte is (i * 7919) % 251, a fixed pattern of values from 0 to 250, so any change to the
  // part is detectable.
  for (int i = 0; i < 5000; ++i)
    picture += static_cast<char>((i * 7919) % 251);
  ZipPackage package(create_document("作文", {"第一段"}), Limits{});
  package.put("word/media/image1.png", picture);
  const std::string original = package.finish();

  // The empty paragraph is written into the document (python-docx reports it below) but skipped by
  // `read_paragraphs`.
  const std::string appended = append_paragraphs(original, {"第二段", "", "第三段 & <完>"});
  EXPECT_EQ(read_paragraphs(appended), (Strings{"作文", "第一段", "第二段", "第三段 & <完>"}));
  const ZipPackage reopened(appended, Limits{});
  EXPECT_EQ(reopened.read("word/media/image1.png"), picture);
  // Parts that are not touched, such as the styles, must read back unchanged.
  EXPECT_EQ(reopened.read("word/styles.xml"),
            ZipPackage(original, Limits{}).read("word/styles.xml"));

  const json read = read_with_python_docx(appended);
  EXPECT_EQ(read["title"], "作文");
  EXPECT_EQ(read["sections"], 1);  // the page setup still closes the body
  EXPECT_EQ(python_paragraphs(read), json::parse(R"([
    ["Heading 1", "作文"], ["Normal", "第一段"], ["Normal", "第二段"], ["Normal", ""],
    ["Normal", "第三段 & <完>"]
  ])"));
  // The page setup is still the body's last element.
  const std::string xml = *reopened.read("word/document.xml");
  // New paragraphs go before `<w:sectPr>`, which must stay last in the body.
  EXPECT_LT(xml.find("第三段"), xml.find("<w:sectPr>"));
}

// A document as another word processor writes it: another namespace prefix,
// runs inside hyperlinks, fields and content controls, revisions, a text box, a
// phonetic guide, a table, and white space kept by xml:space.
constexpr const char* kForeignDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<ns0:document xmlns:ns0="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
  xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">
 <ns0:body>
  <ns0:p><ns0:pPr><ns0:pStyle ns0:val="Title"/></ns0:pPr><ns0:r><ns0:t>研究</ns0:t></ns0:r><ns0:r><ns0:t xml:space="preserve"> 报告</ns0:t></ns0:r></ns0:p>
  <ns0:p/>
  <ns0:p><ns0:r><ns0:t xml:space="preserve">   </ns0:t></ns0:r></ns0:p>
  <ns0:p><ns0:r><ns0:t>见</ns0:t></ns0:r><ns0:hyperlink><ns0:r><ns0:t>学校网站</ns0:t></ns0:r></ns0:hyperlink><ns0:r><ns0:tab/><ns0:t>第</ns0:t></ns0:r><ns0:fldSimple ns0:instr="PAGE"><ns0:r><ns0:t>3</ns0:t></ns0:r></ns0:fldSimple><ns0:r><ns0:t>页</ns0:t></ns0:r></ns0:p>
  <ns0:p><ns0:r><ns0:t>保留</ns0:t></ns0:r><ns0:del><ns0:r><ns0:delText>删掉的</ns0:delText></ns0:r></ns0:del><ns0:ins><ns0:r><ns0:t>新增的</ns0:t></ns0:r></ns0:ins><ns0:r><ns0:br/><ns0:t>A&amp;B &lt;C&gt;</ns0:t></ns0:r></ns0:p>
  <ns0:p><ns0:r><ns0:t>正文</ns0:t></ns0:r><ns0:r><mc:AlternateContent><mc:Choice Requires="wps"><ns0:drawing><ns0:txbxContent><ns0:p><ns0:r><ns0:t>文本框</ns0:t></ns0:r></ns0:p></ns0:txbxContent></ns0:drawing></mc:Choice><mc:Fallback><ns0:pict><ns0:t>旧式</ns0:t></ns0:pict></mc:Fallback></mc:AlternateContent></ns0:r></ns0:p>
  <ns0:p><ns0:r><ns0:ruby><ns0:rt><ns0:r><ns0:t>hàn</ns0:t></ns0:r></ns0:rt><ns0:rubyBase><ns0:r><ns0:t>汉</ns0:t></ns0:r></ns0:rubyBase></ns0:ruby></ns0:r><ns0:r><ns0:instrText> PAGE </ns0:instrText></ns0:r></ns0:p>
  <ns0:tbl><ns0:tr><ns0:tc><ns0:p><ns0:r><ns0:t>表格里</ns0:t></ns0:r></ns0:p></ns0:tc></ns0:tr></ns0:tbl>
  <ns0:sdt><ns0:sdtContent><ns0:p><ns0:r><ns0:t>内容控件</ns0:t></ns0:r></ns0:p></ns0:sdtContent></ns0:sdt>
  <ns0:p><ns0:r><ns0:t><![CDATA[x < y]]></ns0:t></ns0:r></ns0:p>
  <ns0:sectPr/>
 </ns0:body>
</ns0:document>)";

// Builds a package holding only the relationships part and a main part under any name. The
// relationship target is the part name with a leading slash.
std::string foreign_package(std::string_view document_part = kForeignDocument,
                            std::string_view part_name = "word/document.xml") {
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/)" +
      std::string(part_name) + R"("/></Relationships>)";
  return build_package({{"_rels/.rels", rels}, {part_name, document_part}});
}

// Kept: runs in hyperlinks, field results, insertions and content controls, with tabs and breaks
// as `\t` and `\n`, entities and CDATA decoded, and the ruby base. Dropped: deleted text, the
// guide text, `instrText`, text-box and fallback text, table cells, and blank paragraphs.
TEST(DocxRead, TakesTheTextAWordProcessorShowsInBodyParagraphs) {
  const Strings expected = {
      "研究 报告", "见学校网站\t第3页", "保留新增的\nA&B <C>", "正文", "汉", "内容控件", "x < y"};
  EXPECT_EQ(read_paragraphs(foreign_package()), expected);
  // The main part is found through the package relationships, wherever it is.
  EXPECT_EQ(read_paragraphs(foreign_package(kForeignDocument, "doc/main.xml")), expected);
}

TEST(DocxRead, DeepNestingNeitherCrashesNorHidesTheRest) {
  std::string nested;
  // 200000 open and 200000 close tags nested inside one paragraph; the paragraph after them must
  // still be read.
  for (int i = 0; i < 200000; ++i)
    nested += "<w:hyperlink>";
  for (int i = 0; i < 200000; ++i)
    nested += "</w:hyperlink>";
  const std::string xml =
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:r><w:t>前</w:t></w:r>)" +
      nested + R"(</w:p><w:p><w:r><w:t>后</w:t></w:r></w:p></w:body></w:document>)";
  EXPECT_EQ(read_paragraphs(build_package({{"word/document.xml", xml}})), (Strings{"前", "后"}));
}

TEST(DocxAppend, UsesTheDocumentsOwnPrefixAndKeepsItsPageSetupLast) {
  const std::string appended = append_paragraphs(foreign_package(), {"补充"});
  Strings expected = read_paragraphs(foreign_package());
  expected.push_back("补充");
  EXPECT_EQ(read_paragraphs(appended), expected);
  const std::string xml = *ZipPackage(appended, Limits{}).read("word/document.xml");
  // The appended paragraph uses the document's `ns0` prefix and `xml:space="preserve"`, and sits
  // directly before `<ns0:sectPr/>`.
  EXPECT_NE(xml.find("<ns0:p><ns0:r><ns0:t xml:space=\"preserve\">补充</ns0:t></ns0:r></ns0:p>"
                     "<ns0:sectPr/>"),
            std::string::npos)
      << xml;
  // What was there is written back as it was read.
  EXPECT_NE(xml.find("<![CDATA[x < y]]>"), std::string::npos);
  EXPECT_NE(xml.find("<ns0:t xml:space=\"preserve\"> 报告</ns0:t>"), std::string::npos);
}

TEST(DocxRead, RefusesWhatIsNotAWordDocument) {
  const std::string good = create_document("标题", {"段落"});
  const std::string not_xml = foreign_package("<ns0:document <<<");
  const std::string other_root = foreign_package(
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)");
  const std::string no_body = foreign_package(
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)");
  const std::string no_document = build_package({{"readme.txt", "hello"}});
  std::string flipped = good;
  // Inverts bytes 20 through 39 of the compressed data of `document.xml`, past its start, so the
  // archive's structure is intact but the data is damaged.
  const std::size_t data = testing::data_offset(flipped, "word/document.xml");
  for (std::size_t i = data + 20; i < data + 40; ++i)
    flipped[i] = static_cast<char>(~flipped[i]);
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"plain text", "这不是 Word 文档"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"damaged data", flipped},
      {"XML that does not parse", not_xml},
      {"a spreadsheet part", other_root},
      {"no body", no_body},
      {"no document part", no_document},
  };
  for (const auto& c : cases) {
    // Each bad input must fail with `DocxError` and the same fixed message; an error of any other
    // type would escape this loop.
    try {
      read_paragraphs(c.bytes);
      ADD_FAILURE() << c.what << " was read";
    } catch (const DocxError& e) {
      EXPECT_EQ(std::string(e.what()), "无法打开 Word 文档: 文件已损坏, 或不是 .docx 格式")
          << c.what;
    }
    // `append_paragraphs` must refuse the same inputs.
    EXPECT_THROW(append_paragraphs(c.bytes, {"x"}), DocxError) << c.what;
  }
}

}  // namespace
}  // namespace tessalykit::docx
