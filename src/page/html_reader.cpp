// Placeholder until the reader lands: the whole page becomes one text node.
#include "page/html_reader.hpp"

namespace page {

Tree readHtml(std::string_view page) {
  TreeBuilder builder;
  if (!page.empty()) {
    builder.addLeaf(NodeKind::Text, page);
  }
  return builder.finish();
}

}  // namespace page
