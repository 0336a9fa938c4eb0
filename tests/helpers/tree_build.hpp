#pragma once
// Hand-built document trees for tests that must not depend on the reader.

#include <string>
#include <utility>
#include <vector>

#include "page/tree/node.hpp"

namespace testing_support {

struct Sketch {
  page::NodeKind kind = page::NodeKind::Element;
  std::string text;                                        // tag or text
  std::vector<std::pair<std::string, std::string>> attrs;  // page order
  std::vector<Sketch> children;
};

inline Sketch el(std::string tag, std::vector<std::pair<std::string, std::string>> attrs,
                 std::vector<Sketch> children = {}) {
  return Sketch{page::NodeKind::Element, std::move(tag), std::move(attrs), std::move(children)};
}
inline Sketch el(std::string tag, std::vector<Sketch> children = {}) {
  return Sketch{page::NodeKind::Element, std::move(tag), {}, std::move(children)};
}
inline Sketch tx(std::string text) {
  return Sketch{page::NodeKind::Text, std::move(text), {}, {}};
}
inline Sketch cm(std::string text) {
  return Sketch{page::NodeKind::Comment, std::move(text), {}, {}};
}
inline Sketch cd(std::string text) {
  return Sketch{page::NodeKind::Cdata, std::move(text), {}, {}};
}

// Builds a tree whose top-level nodes are `top` (wrapped in "document" like the reader does;
// one top-level node becomes the root). Strings are copied into the tree's arena.
page::Tree buildTree(const std::vector<Sketch>& top);

}  // namespace testing_support
