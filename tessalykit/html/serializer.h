#pragma once
// Outer HTML of an element by the HTML serialization rules: text escaped (&, <,
// >, no-break space), attribute values double-quoted and escaped (&, ", <, >,
// no-break space), void elements without an end tag, the content of raw-text
// elements (script, style, ...) as it is, comments kept. Attributes whose names
// could not be written back safely are left out, so the output always parses to
// the same tree.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/html/document.h"

namespace tessalykit::html {

std::string outer_html(Element element);

// An attribute as it is written out: for (element, attribute name, value) the
// value to write instead, or nothing to keep the value as it is.
using AttributeRewrite =
    std::function<std::optional<std::string>(Element, std::string_view, std::string_view)>;
// outer_html with attribute values passed through `rewrite` (links made
// absolute, for example).
std::string outer_html(Element element, const AttributeRewrite& rewrite);

// Text escaped for an HTML text node / a double-quoted attribute value.
std::string escape_text(std::string_view text);
std::string escape_attribute(std::string_view value);

}  // namespace tessalykit::html
