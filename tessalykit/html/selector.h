#pragma once
// A CSS selector matcher for what page parsers need: type selectors and "*",
// "#id", ".class", compound selectors ("div.card.short"), attribute tests
// ([attr], [attr=v], [attr^=v], [attr$=v], [attr*=v], [attr~=v], values quoted
// or not), the descendant (" ") and child (">") combinators, and comma lists.
// Tag and attribute names are case-insensitive; ids, classes and values are
// not. A comma list answers each element once, in document order.

#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/html/document.h"

namespace tessalykit::html {

class Selector {
 public:
  // Throws ValueError for a selector this matcher does not understand.
  explicit Selector(std::string_view text);
  ~Selector();
  Selector(Selector&&) noexcept;
  Selector& operator=(Selector&&) noexcept;
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  bool matches(Element element) const;
  const std::string& text() const { return text_; }

 private:
  struct Complex;
  std::string text_;
  std::vector<Complex> alternatives_;
};

// Every element below `scope` (not `scope` itself) that matches, in document
// order; `first_only` stops at the first.
std::vector<Element> select_below(Element scope, const Selector& selector, bool first_only = false);

}  // namespace tessalykit::html
