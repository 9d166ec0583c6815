/*
 * Writes an element's subtree back as HTML in one tree walk: the enter callback writes start tags,
 * text and comments, and the leave callback writes end tags for elements. Attribute values go
 * through an optional rewrite callback and then escape_into, which the public escape functions
 * share. Void elements stop the descent, and text whose parent is a raw-text element is copied
 * unescaped.
 */
#include "tessalykit/html/serializer.h"

#include <gumbo.h>

#include "tessalykit/html/tree_walk.h"

namespace tessalykit::html {
namespace {

// Elements written with no end tag; their subtree is never entered.
bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Elements whose text content is written without escaping.
bool is_raw_text(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

// A name that reads back as the same single attribute.
bool writable_attribute_name(std::string_view name) {
  // Attributes with such names are dropped by open_tag instead of escaped, since a name has no
  // escaping.
  if (name.empty()) return false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '"' || c == '\'' ||
        c == '<' || c == '>' || c == '/' || c == '=' || c == '\0')
      return false;
  }
  return true;
}

// Double quotes are escaped only in attributes; single quotes never are, as values are always
// double-quoted. The bytes C2 A0, U+00A0 in UTF-8, become "&nbsp;" with both consumed, so "a<b"
// followed by them gives "a&lt;b&nbsp;".
void escape_into(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out += c;
    }
  }
}

// Every kept attribute is written as name="value", so a bare disabled becomes disabled="". The
// rewrite receives the original value, and an empty optional keeps it.
void open_tag(std::string& out, Element e, const AttributeRewrite& rewrite) {
  const std::string name = e.tag();
  out += '<';
  out += name;
  const GumboVector& attrs = e.node()->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (!writable_attribute_name(a->name)) continue;
    out += ' ';
    out += a->name;
    out += "=\"";
    const std::optional<std::string> changed =
        rewrite ? rewrite(e, a->name, a->value) : std::nullopt;
    escape_into(out, changed ? std::string_view(*changed) : std::string_view(a->value), true);
    out += '"';
  }
  out += '>';
}

}  // namespace

std::string escape_text(std::string_view text) {
  std::string out;
  escape_into(out, text, false);
  return out;
}

std::string escape_attribute(std::string_view value) {
  std::string out;
  escape_into(out, value, true);
  return out;
}

std::string outer_html(Element element) {
  return outer_html(element, AttributeRewrite());
}

std::string outer_html(Element element, const AttributeRewrite& rewrite) {
  std::string out;
  // The start node's own start and end tags are part of the result.
  if (!element) return out;
  detail::walk(
      element.node(),
      [&](const GumboNode* node) {
        switch (node->type) {
          case GUMBO_NODE_ELEMENT:
          case GUMBO_NODE_TEMPLATE: {
            open_tag(out, Element(node), rewrite);
            const GumboTag tag = node->v.element.tag;
            // Returning false here skips the children.
            if (is_void(tag)) return false;
            // The parser drops one line feed right after these start tags.
            const GumboVector& kids = node->v.element.children;
            // Gumbo already dropped the first line feed after these tags, so content still
            // starting with one had two; writing an extra one makes it survive a reparse: text
            // "\nx" is written as "<pre>\n\nx", which parses back to "\nx".
            if ((tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA || tag == GUMBO_TAG_LISTING) &&
                kids.length > 0) {
              const auto* first = static_cast<const GumboNode*>(kids.data[0]);
              if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                  first->v.text.text[0] == '\n')
                out += '\n';
            }
            return true;
          }
          case GUMBO_NODE_TEXT:
          case GUMBO_NODE_WHITESPACE:
          case GUMBO_NODE_CDATA: {
            const GumboNode* parent = node->parent;
            // Only the direct parent decides whether text is raw.
            if (parent != nullptr && detail::is_element(parent) &&
                is_raw_text(parent->v.element.tag)) {
              out += node->v.text.text;
            } else {
              escape_into(out, node->v.text.text, false);
            }
            return false;
          }
          case GUMBO_NODE_COMMENT:
            // Comment text is written as stored, without escaping.
            out += "<!--";
            out += node->v.text.text;
            out += "-->";
            return false;
          case GUMBO_NODE_DOCUMENT:
            // The document node writes nothing itself; only its children are serialized.
            return true;
        }
        return false;
      },
      [&](const GumboNode* node) {
        // End tags come only for element nodes, with the same lower-case name as the start tag.
        if (detail::is_element(node)) {
          out += "</";
          out += Element(node).tag();
          out += '>';
        }
      });
  return out;
}

}  // namespace tessalykit::html
