/*
 * Wraps a gumbo parse tree. Document owns the copied source and the GumboOutput, while Element is
 * a bare pointer into that tree that reads tag names, attributes and neighbours straight from
 * gumbo's node structs. Selection is handed to Selector and select_below, with Document also
 * testing the root element, which select_below never tests. Text comes from one pre-order walk
 * that skips comments, script and style below its start. Removal splices nodes out of their
 * parents' child vectors and records them, and the Impl destructor puts them back so gumbo frees
 * them with the tree.
 */
#include "tessalykit/html/document.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>

#include "tessalykit/html/selector.h"
#include "tessalykit/html/serializer.h"
#include "tessalykit/html/token_list.h"
#include "tessalykit/html/tree_walk.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::html {
namespace {

using detail::is_element;

// GumboNode in gumbo.h names the same struct as the forward-declared GumboInternalNode, so the
// conversion needs no cast.
const GumboNode* as_gumbo(const GumboInternalNode* node) {
  return node;
}

// Nodes whose whole subtree must not add text: comments, and script or style elements.
bool skipped_for_text(const GumboNode* node) {
  if (node->type == GUMBO_NODE_COMMENT) return true;
  if (!is_element(node)) return false;
  const GumboTag tag = node->v.element.tag;
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE;
}

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

// Returning false from the walk callback stops descent into that node, so text nodes and skipped
// subtrees end it while other nodes are entered. The root itself is never skipped, so text() on a
// script element still yields its content. Example with separator "|" and strip: pieces "  a ",
// "\n" and "b" give "a|b", the all-space piece being dropped before it can add a separator.
std::string joined_text(const GumboNode* root, std::string_view separator, bool strip) {
  std::string out;
  bool first = true;
  detail::walk(root, [&](const GumboNode* node) {
    if (node != root && skipped_for_text(node)) return false;
    if (is_text(node)) {
      std::string_view piece = node->v.text.text;
      std::string stripped;
      if (strip) {
        // `stripped` owns the trimmed copy, so `piece` keeps pointing at live memory until it is
        // appended.
        stripped = text::strip(piece);
        if (stripped.empty()) return false;
        piece = stripped;
      }
      // The separator goes only between kept pieces, never before the first or after the last.
      if (!first) out += separator;
      out += piece;
      first = false;
      return false;
    }
    return true;
  });
  return out;
}

}  // namespace

std::string Element::tag() const {
  if (node_ == nullptr) return {};
  const GumboNode* n = as_gumbo(node_);
  // Tags gumbo knows come back as its normalized lower-case names.
  if (n->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(n->v.element.tag);
  // For an unknown tag the name is cut from the source text: gumbo_tag_from_original_text narrows
  // "<My-Widget a=1>" to "My-Widget" in place, and the loop below lower-cases it to "my-widget".
  GumboStringPiece piece = n->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  // A piece without data gives an empty name rather than a crash.
  std::string name(piece.data == nullptr ? "" : std::string(piece.data, piece.length));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Only `name` is lower-cased, by ASCII, and compared with the stored name as gumbo holds it, so
// "HREF" finds href. The length check before std::equal keeps the comparison inside a->name. The
// first match in attribute order is returned.
std::optional<std::string_view> Element::attr(std::string_view name) const {
  if (node_ == nullptr) return std::nullopt;
  const GumboVector& attrs = as_gumbo(node_)->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name.size() == std::strlen(a->name) &&
        std::equal(name.begin(), name.end(), a->name, [](char x, char y) {
          return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
        })) {
      return std::string_view(a->value);
    }
  }
  return std::nullopt;
}

std::string Element::attr_or(std::string_view name, std::string_view fallback) const {
  return std::string(attr(name).value_or(fallback));
}

// A missing class attribute gives false; has_token also rejects an empty name or one containing
// white space.
bool Element::has_class(std::string_view name) const {
  const auto classes = attr("class");
  return classes && detail::has_token(*classes, name);
}

// Empty when the parent is gumbo's document node or any other non-element, as it is for the root
// <html>.
Element Element::parent() const {
  if (node_ == nullptr) return {};
  const GumboNode* p = as_gumbo(node_)->parent;
  return p != nullptr && is_element(p) ? Element(p) : Element();
}

// Text, comment and other non-element children are left out.
std::vector<Element> Element::children() const {
  std::vector<Element> out;
  if (node_ == nullptr) return out;
  const GumboVector& kids = as_gumbo(node_)->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(kids.data[i]);
    if (is_element(child)) out.emplace_back(child);
  }
  return out;
}

// Scans forward from this node's own slot in the parent's children, skipping non-elements; this
// relies on index_within_parent matching the vector, which remove() keeps true when it shifts
// siblings.
Element Element::next_element_sibling() const {
  if (node_ == nullptr) return {};
  const GumboNode* n = as_gumbo(node_);
  const GumboVector* kids = n->parent == nullptr ? nullptr : detail::child_nodes(n->parent);
  if (kids == nullptr) return {};
  for (unsigned i = n->index_within_parent + 1; i < kids->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(kids->data[i]);
    if (is_element(sibling)) return Element(sibling);
  }
  return {};
}

// select_below never includes this element itself, only its descendants.
std::vector<Element> Element::select(const Selector& selector) const {
  return node_ == nullptr ? std::vector<Element>{} : select_below(*this, selector);
}

std::vector<Element> Element::select(std::string_view selector) const {
  return select(Selector(selector));
}

Element Element::select_first(const Selector& selector) const {
  if (node_ == nullptr) return {};
  // first_only ends the search after the first hit, so `found` holds at most one element.
  auto found = select_below(*this, selector, true);
  return found.empty() ? Element() : found.front();
}

Element Element::select_first(std::string_view selector) const {
  return select_first(Selector(selector));
}

// Matching walks up through parent(), so ancestors outside this element can satisfy the earlier
// steps of a selector.
bool Element::matches(const Selector& selector) const {
  return node_ != nullptr && selector.matches(*this);
}

std::string Element::text(std::string_view separator, bool strip) const {
  return node_ == nullptr ? std::string() : joined_text(as_gumbo(node_), separator, strip);
}

std::string Element::outer_html() const {
  return html::outer_html(*this);
}

// Kept behind a pointer, so moving a Document hands over the tree without moving the nodes that
// Element handles point at.
struct Document::Impl {
  std::string source;  // gumbo's tag and attribute pieces point into it
  GumboOutput* output = nullptr;
  // Removed nodes with their parents, to hand back to gumbo before it frees the
  // tree. Removal only shrinks child vectors, so putting them back needs no
  // reallocation.
  std::vector<std::pair<GumboNode*, GumboNode*>> removed;

  ~Impl() {
    // Output is null only when the constructor threw after a failed parse.
    if (output == nullptr) return;
    // Each removed node is appended back to its recorded parent so gumbo_destroy_output frees it
    // with the rest of the tree; sibling order is not restored, as nothing reads the tree
    // afterwards.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      GumboVector* kids = const_cast<GumboVector*>(detail::child_nodes(it->first));
      kids->data[kids->length++] = it->second;
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

Document::Document(std::string_view html) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::string(html);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not used; recording them costs time
  impl_->output = gumbo_parse_with_options(&options, impl_->source.data(), impl_->source.size());
  // A null result from gumbo is reported as std::bad_alloc.
  if (impl_->output == nullptr) throw std::bad_alloc();
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Element Document::root() const {
  return Element(impl_->output->root);
}

std::vector<Element> Document::select(const Selector& selector) const {
  // The root element itself can match too.
  std::vector<Element> out;
  // The root goes first, which keeps document order because select_below returns only nodes below
  // it.
  if (root().matches(selector)) out.push_back(root());
  auto rest = select_below(root(), selector);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<Element> Document::select(std::string_view selector) const {
  return select(Selector(selector));
}

Element Document::select_first(const Selector& selector) const {
  // Same order as select(): the root is tested before any descendant.
  if (root().matches(selector)) return root();
  return root().select_first(selector);
}

Element Document::select_first(std::string_view selector) const {
  return select_first(Selector(selector));
}

std::string Document::text(std::string_view separator, bool strip) const {
  // Starts at gumbo's document node, the parent of the root element.
  return joined_text(impl_->output->document, separator, strip);
}

void Document::remove(const std::vector<Element>& elements) {
  // Each element is checked on its own; null handles, detached nodes and the root are skipped.
  for (const Element& e : elements) {
    auto* node = const_cast<GumboNode*>(as_gumbo(e.node()));
    if (node == nullptr || node->parent == nullptr || node == impl_->output->root) continue;
    // Only nodes still attached under this document's root are taken out.
    const GumboNode* top = node;
    // The climb ends at this tree's document node only for a node still attached here; a node of
    // another Document or one under a removed ancestor ends elsewhere.
    while (top->parent != nullptr)
      top = top->parent;
    if (top != impl_->output->document) continue;
    GumboNode* parent = node->parent;
    auto* kids = const_cast<GumboVector*>(detail::child_nodes(parent));
    if (kids == nullptr) continue;
    const unsigned index = node->index_within_parent;
    // The stored index must still name this very node, or the element is left alone.
    if (index >= kids->length || kids->data[index] != node) continue;
    // Later siblings shift one slot left and get their new index: removing b from [a, b, c] moves
    // c to slot 1 and leaves length 2.
    for (unsigned i = index + 1; i < kids->length; ++i) {
      kids->data[i - 1] = kids->data[i];
      static_cast<GumboNode*>(kids->data[i - 1])->index_within_parent = i - 1;
    }
    --kids->length;
    // Recorded as (parent, node), the pair the Impl destructor reattaches.
    impl_->removed.emplace_back(parent, node);
    // Detached: a later removal of a descendant sees it is no longer in the tree.
    node->parent = nullptr;
  }
}

std::size_t Document::remove_all(const Selector& selector) {
  // Matches come in document order, so an ancestor is removed before its matched descendants,
  // which remove() then skips as detached; the count still includes them.
  const auto found = select(selector);
  remove(found);
  return found.size();
}

}  // namespace tessalykit::html
