#pragma once
// An HTML document parsed by gumbo (the HTML5 parsing algorithm, so broken
// markup is repaired the way a browser repairs it) and `Element`, a light handle
// on one of its elements. A handle stays valid while its Document lives and its
// element has not been removed. Traversals are iterative, so deeply nested
// hostile markup cannot exhaust the stack.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace tessalykit::html {

class Selector;

class Element {
 public:
  Element() = default;
  explicit Element(const GumboInternalNode* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Element&) const = default;

  // Lower-case tag name ("div"; an unknown tag by its own name, lower-cased).
  std::string tag() const;
  std::optional<std::string_view> attr(std::string_view name) const;
  std::string attr_or(std::string_view name, std::string_view fallback = "") const;
  bool has_attr(std::string_view name) const { return attr(name).has_value(); }
  // True when the white-space separated class list holds `name` (case-sensitive).
  bool has_class(std::string_view name) const;

  // The parent element; empty for the root element.
  Element parent() const;
  std::vector<Element> children() const;  // element children, in order
  Element next_element_sibling() const;

  // Descendants matched by the selector, in document order. The selector is
  // matched in the context of the whole document, as querySelectorAll does.
  std::vector<Element> select(const Selector& selector) const;
  std::vector<Element> select(std::string_view selector) const;
  Element select_first(const Selector& selector) const;
  Element select_first(std::string_view selector) const;
  bool matches(const Selector& selector) const;

  // The text pieces of the element (text nodes of its subtree, leaving out
  // script, style and comments), joined with `separator`. With `strip`, every
  // piece is trimmed (Unicode white space) and empty pieces are dropped.
  std::string text(std::string_view separator = "", bool strip = false) const;
  // The element's markup, itself included (see serializer.h).
  std::string outer_html() const;

  const GumboInternalNode* node() const { return node_; }

 private:
  const GumboInternalNode* node_ = nullptr;
};

class Document {
 public:
  explicit Document(std::string_view html);
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The <html> element (always present: the parser supplies it).
  Element root() const;
  std::vector<Element> select(const Selector& selector) const;
  std::vector<Element> select(std::string_view selector) const;
  Element select_first(const Selector& selector) const;
  Element select_first(std::string_view selector) const;
  // The text of the whole document (see Element::text).
  std::string text(std::string_view separator = "", bool strip = false) const;

  // Takes the elements, with their content, out of the tree: afterwards they are
  // not found, not part of any text and not serialized. Handles on them and on
  // their descendants become invalid. Elements of another document are ignored.
  void remove(const std::vector<Element>& elements);
  // Removes every element the selector matches; returns how many were matched.
  std::size_t remove_all(const Selector& selector);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessalykit::html
