#pragma once
// Hand-built document trees for tests that must not depend on the reader.

#include <string>
#include <utility>
#include <vector>

#include "page/node.hpp"

namespace testing_support {

struct Spec {
  page::NodeKind kind = page::NodeKind::Element;
  std::string text;                                        // tag or text
  std::vector<std::pair<std::string, std::string>> attrs;  // page order
  std::vector<Spec> children;
};

inline Spec el(std::string tag, std::vector<std::pair<std::string, std::string>> attrs,
               std::vector<Spec> children = {}) {
  return Spec{page::NodeKind::Element, std::move(tag), std::move(attrs), std::move(children)};
}
inline Spec el(std::string tag, std::vector<Spec> children = {}) {
  return Spec{page::NodeKind::Element, std::move(tag), {}, std::move(children)};
}
inline Spec tx(std::string text) {
  return Spec{page::NodeKind::Text, std::move(text), {}, {}};
}
inline Spec cm(std::string text) {
  return Spec{page::NodeKind::Comment, std::move(text), {}, {}};
}
inline Spec cd(std::string text) {
  return Spec{page::NodeKind::Cdata, std::move(text), {}, {}};
}

// Builds a tree whose top-level nodes are `top` (wrapped in "document" like the reader does;
// one top-level node becomes the root). Strings are copied into the tree's arena.
page::Tree buildTree(const std::vector<Spec>& top);

}  // namespace testing_support
