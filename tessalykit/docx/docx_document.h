#pragma once
// Word documents (DOCX): the text of a document's body paragraphs, a new
// document of a title heading and paragraphs, and paragraphs appended to an
// existing document. Everything works on the document's bytes; reading and
// writing files is the caller's (the workspace writes through a temporary file
// and a rename).
//
// Text going in may hold anything: tabs and line breaks become Word's own tab
// and line-break marks (and come back out as "\t" and "\n"), XML's special
// characters are escaped, control characters that XML cannot carry are dropped
// and undecodable bytes become U+FFFD.

#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/docx/zip_package.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::docx {

// The text of the paragraphs that stand directly in the document's body (also
// those wrapped in content controls), in order, without the blank ones. Text in
// tables, text boxes, deleted revisions and field codes is not part of it.
// Throws DocxError for a damaged or oversized package or one that is not a
// Word document.
std::vector<std::string> read_paragraphs(std::string_view docx, const Limits& limits = {});

// A new document: `title` as a heading of level 1 (also the document's title
// property), then one paragraph per item. A4 pages.
std::string create_document(std::string_view title, const std::vector<std::string>& paragraphs,
                            SystemTime created = system_clock().now());

// The document with one paragraph per item added at the end of its body (after
// everything else, before the page setup that closes the body). Every other
// part is kept as stored.
std::string append_paragraphs(std::string_view docx, const std::vector<std::string>& paragraphs,
                              const Limits& limits = {});

}  // namespace tessalykit::docx
