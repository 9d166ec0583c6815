#pragma once
// Outer HTML of an element by the HTML serialization rules: text escaped (&, <,
// >, no-break space), attribute values double-quoted and escaped (&, ", <, >,
// no-break space), void elements without an end tag, the content of raw-text
// elements (script, style, ...) as it is, comments kept. Attributes whose names
// could not be written back safely are left out, so the output always parses to
// the same tree.

#include <string>

#include "tessalykit/html/document.h"

namespace tessalykit::html {

std::string outer_html(Element element);

// Text escaped for an HTML text node / a double-quoted attribute value.
std::string escape_text(std::string_view text);
std::string escape_attribute(std::string_view value);

}  // namespace tessalykit::html
