/*
 * Turns a broken property into a message and an abort, and tests a finished tree by walking its
 * nodes as one contiguous array.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.hpp"
#include "page/tree/node.hpp"

void fuzzCheck(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

void checkTreeShape(const page::Tree& tree) {
  const page::Node* end = tree.document() + tree.nodeCount();
  for (const page::Node* node = tree.document(); node != end; ++node) {
    // The 1 counts the node itself: children with subtrees of 2 and 3 nodes need a parent of 6.
    std::uint32_t sum = 1;
    for (const page::Node& child : node->children()) {
      fuzzCheck(&child + child.subtreeSize() <= node + node->subtreeSize(), "child inside parent");
      sum += child.subtreeSize();
    }
    fuzzCheck(sum == node->subtreeSize(), "subtree sizes add up");
    fuzzCheck(node->isElement() || !node->hasChildren(), "only elements have children");
  }
  fuzzCheck(tree.document()->subtreeSize() == tree.nodeCount(), "document holds every node");
}
