/*
 * Reads the visible text of a .docx file's paragraphs, builds a new minimal Word document from a
 * title and paragraphs, and appends paragraphs to an existing one. Reading and appending share one
 * path. ZipPackage opens the archive and main_part_name finds the body part through the package
 * relationships. open_body then parses that part, finds the WordprocessingML prefix and the body
 * node, and keeps them in a Body. Reading walks the body with collect and paragraph_text; writing
 * inserts paragraphs with add_paragraph and add_text ahead of the closing section properties, then
 * serializes the part. A part that cannot be found or parsed raises DocxError with one fixed
 * message.
 */
#include "tessalykit/docx/docx_document.h"

#include <pugixml.hpp>

#include <sstream>

#include "tessalykit/text/unicode.h"

namespace tessalykit::docx {
namespace {

// Both the transitional and the strict namespace are accepted when looking for the root's prefix.
constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kStrictWordNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";

const char* const kNotWord = "无法打开 Word 文档: 文件已损坏, 或不是 .docx 格式";

// Keeps comments, processing instructions and the white space of the text
// nodes, so a part rewritten after an append differs only by the new
// paragraphs.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                 pugi::parse_ws_pcdata | pugi::parse_declaration |
                                 pugi::parse_comments | pugi::parse_pi;

// "w:t" gives "t"; a name without a prefix is returned unchanged.
std::string_view local_name(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// A parsed part with the buffer it was parsed from.
struct Xml {
  // load_buffer_inplace parses inside this buffer and the nodes refer into it, so the bytes must
  // live as long as doc and must not change after parsing; that is why both share one struct.
  std::string bytes;
  pugi::xml_document doc;
};

void parse(Xml& xml) {
  // Every parse error is reported as a damaged or non-Word file.
  const auto result = xml.doc.load_buffer_inplace(xml.bytes.data(), xml.bytes.size(), kParseFlags);
  if (!result) throw DocxError(kNotWord);
}

// The part that holds the document's body, named by the package relationships
// (usually "word/document.xml").
std::string main_part_name(const ZipPackage& package) {
  // A missing or unparsable relationships part is not an error: the usual part name below is used
  // instead.
  if (auto rels = package.read("_rels/.rels")) {
    Xml xml{std::move(*rels), {}};
    if (xml.doc.load_buffer_inplace(xml.bytes.data(), xml.bytes.size(), kParseFlags)) {
      for (const auto& rel : xml.doc.document_element().children()) {
        if (local_name(rel.name()) != "Relationship") continue;
        const std::string_view type = rel.attribute("Type").value();
        // Only the tail of the type is compared, so the transitional and strict relationship URIs
        // both match.
        if (!type.ends_with("/officeDocument")) continue;
        // An external target lies outside the package and cannot be read from it.
        if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
        std::string target = rel.attribute("Target").value();
        // Package part names carry no leading slash, so "/word/document.xml" becomes
        // "word/document.xml".
        while (!target.empty() && target.front() == '/')
          target.erase(0, 1);
        if (!target.empty()) return target;
      }
    }
  }
  return "word/document.xml";
}

// The document part parsed, with the prefix its root gives the WordprocessingML
// namespace ("w:" in practice, but any prefix is valid).
struct Body {
  Xml xml;
  std::string part;  // its name in the package
  std::string prefix;
  pugi::xml_node node;

  // With prefix "w:", name("p") gives "w:p"; with a default namespace it gives just "p".
  std::string name(std::string_view local) const { return prefix + std::string(local); }
};

void open_body(const ZipPackage& package, Body& body) {
  body.part = main_part_name(package);
  auto bytes = package.read(body.part);
  if (!bytes) throw DocxError(kNotWord);
  body.xml.bytes = std::move(*bytes);
  parse(body.xml);
  const pugi::xml_node root = body.xml.doc.document_element();
  bool found = false;
  // The first attribute that binds either Word namespace decides the prefix: "xmlns" gives an
  // empty prefix, and "xmlns:x" gives "x:".
  for (const auto& attr : root.attributes()) {
    const std::string_view n = attr.name();
    const std::string_view v = attr.value();
    if (v != kWordNs && v != kStrictWordNs) continue;
    if (n == "xmlns") {
      body.prefix.clear();
      found = true;
    } else if (n.starts_with("xmlns:")) {
      body.prefix = std::string(n.substr(6)) + ":";
      found = true;
    }
    if (found) break;
  }
  // The root must be "document" in that same namespace, and it must have a body child; otherwise
  // the file is taken as no Word document.
  if (!found || root.name() != body.name("document")) throw DocxError(kNotWord);
  body.node = root.child(body.name("body").c_str());
  if (!body.node) throw DocxError(kNotWord);
}

// Parts of a paragraph whose text is not what the page shows: properties,
// deleted or moved-away revisions, phonetic guides over the text, text boxes
// (paragraphs of their own) and the fallback copies of alternate content.
bool skipped(std::string_view local) {
  return local == "pPr" || local == "rPr" || local == "del" || local == "moveFrom" ||
         local == "rt" || local == "txbxContent" || local == "Fallback";
}

// Nesting deeper than any word processor writes is not walked, so a hostile
// document cannot exhaust the stack.
constexpr int kMaxDepth = 200;

void paragraph_text(const Body& body, const pugi::xml_node& node, std::string& out, int depth) {
  // Depth counts nesting inside one paragraph; past the limit, the rest of that branch is dropped
  // without an error.
  if (depth > kMaxDepth) return;
  for (const auto& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view qualified = child.name();
    const std::string_view local = local_name(qualified);
    if (skipped(local)) continue;
    // An element counts as Word only when its qualified name is exactly the body prefix plus the
    // local name. An element such as "m:t" has local name "t", yet it is not read as text here; it
    // is walked only for element children.
    const bool word =
        qualified.size() == body.prefix.size() + local.size() && qualified.starts_with(body.prefix);
    if (word && local == "t") {
      // Only text and CDATA children count, so comments inside a text element are left out.
      for (const auto& piece : child.children())
        if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
          out += piece.value();
    } else if (word && local == "tab") {
      out += '\t';
    } else if (word && (local == "br" || local == "cr")) {
      out += '\n';
    } else if (word && local == "noBreakHyphen") {
      out += '-';
    } else {
      // Runs, hyperlinks, insertions and any other wrappers are descended into, so their text
      // joins the paragraph in document order.
      paragraph_text(body, child, out, depth + 1);
    }
  }
}

// Paragraphs directly in the body, and in the content controls and custom XML
// elements that wrap body paragraphs.
void collect(const Body& body, const pugi::xml_node& node, std::vector<std::string>& out,
             int depth = 0) {
  if (depth > kMaxDepth) return;
  for (const auto& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view qualified = child.name();
    // Only these three kinds are followed, so paragraphs inside table cells are not collected.
    if (qualified == body.name("p")) {
      std::string text;
      paragraph_text(body, child, text, 0);
      // Paragraphs of white space alone are dropped; the paragraphs that are kept keep their own
      // spacing.
      if (!text::strip(text).empty()) out.push_back(std::move(text));
    } else if (qualified == body.name("sdt")) {
      // child() gives an empty node when sdtContent is missing, and an empty node has no children,
      // so nothing is added.
      collect(body, child.child(body.name("sdtContent").c_str()), out, depth + 1);
    } else if (qualified == body.name("customXml")) {
      collect(body, child, out, depth + 1);
    }
  }
}

// Fills a run with text: tabs and line breaks as Word's marks, characters that
// XML 1.0 cannot carry left out.
void add_text(const Body& body, pugi::xml_node run, std::string_view raw) {
  // Invalid UTF-8 is repaired first. The text is then handled as code points, so the XML filter
  // below works per character.
  const std::u32string chars = text::to_u32(text::to_valid_utf8(raw));
  std::u32string pending;
  // Ordinary characters gather in pending and go into one text element. Each tab or break first
  // closes the current element, so the order is kept.
  const auto flush = [&] {
    if (pending.empty()) return;
    pugi::xml_node t = run.append_child(body.name("t").c_str());
    // Without xml:space="preserve", leading and trailing blanks of each text element would not be
    // kept.
    t.append_attribute("xml:space") = "preserve";
    t.append_child(pugi::node_pcdata).set_value(text::from_u32(pending).c_str());
    pending.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      flush();
      run.append_child(body.name(c == U'\t' ? "tab" : "br").c_str());
      // A CR LF pair makes one break, not two: "a\r\nb" gives text "a", a break, then text "b".
      if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
    } else if (c >= 0x20 && c != 0xFFFE && c != 0xFFFF) {
      pending += c;
    }
  }
  flush();
}

pugi::xml_node add_paragraph(const Body& body, pugi::xml_node before, std::string_view text,
                             const char* style = nullptr) {
  pugi::xml_node parent = body.node;  // a handle: copies share the node
  // An empty `before` appends at the end. Otherwise the paragraph goes ahead of `before`, which
  // keeps the section properties last.
  pugi::xml_node p = before ? parent.insert_child_before(body.name("p").c_str(), before)
                            : parent.append_child(body.name("p").c_str());
  // The style is referred to by its id (create_document passes "Heading1", which kStyles defines).
  if (style != nullptr) {
    p.append_child(body.name("pPr").c_str())
        .append_child(body.name("pStyle").c_str())
        .append_attribute(body.name("val").c_str()) = style;
  }
  // Empty text gives an empty paragraph with no run, which still takes its place in the body.
  if (!text.empty()) add_text(body, p.append_child(body.name("r").c_str()), text);
  return p;
}

std::string serialize(const pugi::xml_document& doc) {
  std::ostringstream out;
  // format_raw adds no indentation, so the parsed white space comes out as it went in.
  // format_no_declaration only stops pugixml from adding a declaration of its own; a declaration
  // node already in the tree is still written.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(out).str();
}

void add_declaration(pugi::xml_document& doc) {
  // Prepended so that the declaration comes before the root element.
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
}

// Names the content type of each part that create_document builds; the rels and xml defaults cover
// the remaining parts.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(</Types>)";

// Points to the body part and the core properties, so main_part_name finds word/document.xml when
// the file is read back.
constexpr std::string_view kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

// The body part's own relationships, which bring in the styles and settings parts.
constexpr std::string_view kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
    R"(</Relationships>)";

// Chinese defaults: 五号 (10.5 pt) text, 宋体 for Chinese characters, and a
// level-1 heading in 二号 bold, as a school's Word shows them.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体" w:cs="Times New Roman"/>)"
    R"(<w:sz w:val="21"/><w:szCs w:val="21"/><w:lang w:val="en-US" w:eastAsia="zh-CN" w:bidi="ar-SA"/>)"
    R"(</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="300" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="340" w:after="330" w:line="578" w:lineRule="auto"/><w:outlineLvl w:val="0"/></w:pPr>)"
    R"(<w:rPr><w:b/><w:bCs/><w:kern w:val="44"/><w:sz w:val="44"/><w:szCs w:val="44"/></w:rPr></w:style>)"
    R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont"><w:name w:val="Default Paragraph Font"/>)"
    R"(<w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/></w:style>)"
    R"(</w:styles>)";

// Compatibility mode 15: the document opens as a current Word document, not in
// compatibility mode.
constexpr std::string_view kSettings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:defaultTabStop w:val="420"/><w:characterSpacingControl w:val="compressPunctuation"/>)"
    R"(<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat>)"
    R"(</w:settings>)";

// A body holding only its closing section properties, before which new paragraphs are inserted. It
// has no declaration; create_document adds one after parsing.
constexpr std::string_view kEmptyDocument =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/>)"
    R"(<w:cols w:space="425"/></w:sectPr></w:body></w:document>)";

// Builds the core properties part: the title, plus created and modified stamps that both carry the
// same time.
std::string core_properties(std::string_view title, SystemTime created) {
  pugi::xml_document doc;
  add_declaration(doc);
  pugi::xml_node props = doc.append_child("cp:coreProperties");
  props.append_attribute("xmlns:cp") =
      "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
  props.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
  props.append_attribute("xmlns:dcterms") = "http://purl.org/dc/terms/";
  props.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  std::string clean_title;
  // The title is filtered like paragraph text, but with no tab or break handling, so tabs and
  // newlines in it are simply dropped.
  for (const char32_t c : text::to_u32(text::to_valid_utf8(title)))
    if (c >= 0x20 && c != 0xFFFE && c != 0xFFFF) text::append_utf8(clean_title, c);
  props.append_child("dc:title").append_child(pugi::node_pcdata).set_value(clean_title.c_str());
  const std::string when = format_iso_local(created);
  for (const char* name : {"dcterms:created", "dcterms:modified"}) {
    pugi::xml_node stamp = props.append_child(name);
    stamp.append_attribute("xsi:type") = "dcterms:W3CDTF";
    stamp.append_child(pugi::node_pcdata).set_value(when.c_str());
  }
  return serialize(doc);
}

}  // namespace

std::vector<std::string> read_paragraphs(std::string_view docx, const Limits& limits) {
  // open_body throws DocxError when no Word body can be found in the package.
  const ZipPackage package(docx, limits);
  Body body;
  open_body(package, body);
  std::vector<std::string> out;
  collect(body, body.node, out);
  return out;
}

std::string create_document(std::string_view title, const std::vector<std::string>& paragraphs,
                            SystemTime created) {
  Body body;
  // The template is parsed from its own copy, because parse works in place on the bytes.
  body.xml.bytes = std::string(kEmptyDocument);
  parse(body.xml);
  add_declaration(body.xml.doc);
  // The prefix is set directly, since the template is known to use "w:", instead of being found as
  // open_body does.
  body.prefix = "w:";
  body.node = body.xml.doc.document_element().child("w:body");
  const pugi::xml_node section = body.node.child("w:sectPr");
  // The title becomes the first paragraph, styled Heading1. Every paragraph goes before the
  // section properties, so the output follows the order of the list.
  add_paragraph(body, section, title, "Heading1");
  for (const std::string& p : paragraphs)
    add_paragraph(body, section, p);

  // These part names match the content types and relationships declared above.
  return build_package({
      {"[Content_Types].xml", kContentTypes},
      {"_rels/.rels", kPackageRels},
      {"word/document.xml", serialize(body.xml.doc)},
      {"word/_rels/document.xml.rels", kDocumentRels},
      {"word/styles.xml", kStyles},
      {"word/settings.xml", kSettings},
      {"docProps/core.xml", core_properties(title, created)},
  });
}

std::string append_paragraphs(std::string_view docx, const std::vector<std::string>& paragraphs,
                              const Limits& limits) {
  // Not const, because the rewritten body part is put back into it.
  ZipPackage package(docx, limits);
  Body body;
  open_body(package, body);
  // The body's closing page setup must stay its last element.
  pugi::xml_node last = body.node.last_child();
  // White-space and comment nodes, which the parse flags keep, are skipped to reach the last
  // element.
  while (last && last.type() != pugi::node_element)
    last = last.previous_sibling();
  const pugi::xml_node before =
      last && last.name() == body.name("sectPr") ? last : pugi::xml_node();
  for (const std::string& p : paragraphs)
    add_paragraph(body, before, p);
  package.put(body.part, serialize(body.xml.doc));
  return package.finish();
}

}  // namespace tessalykit::docx
