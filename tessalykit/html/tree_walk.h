#pragma once
// Internal to the HTML toolkit: an iterative depth-first walk over a gumbo
// subtree (an explicit stack instead of recursion, so nesting depth is bounded
// only by memory).

#include <gumbo.h>

#include <utility>
#include <vector>

namespace tessalykit::html::detail {

inline const GumboVector* child_nodes(const GumboNode* node) {
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
    return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

inline bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Calls enter(node) for `root` and every node below it in document order; when
// enter answers false the node's children are skipped. leave(node) follows the
// last child of every node that was entered with true.
template <typename Enter, typename Leave>
void walk(const GumboNode* root, Enter&& enter, Leave&& leave) {
  std::vector<std::pair<const GumboNode*, unsigned>> stack;
  if (!enter(root)) return;
  stack.emplace_back(root, 0u);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector* kids = child_nodes(node);
    if (kids == nullptr || next >= kids->length) {
      const GumboNode* done = node;
      stack.pop_back();
      leave(done);
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids->data[next++]);
    if (enter(child)) stack.emplace_back(child, 0u);
  }
}

template <typename Enter>
void walk(const GumboNode* root, Enter&& enter) {
  walk(root, std::forward<Enter>(enter), [](const GumboNode*) {});
}

}  // namespace tessalykit::html::detail
