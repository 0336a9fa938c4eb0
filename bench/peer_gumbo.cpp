// Peer for the comparison: gumbo from C. Reads a page on standard input, parses it with
// gumbo's defaults and walks the tree, printing the href of every "a" inside a "div", one per
// line, like pup 'div a attr{href}'.
//
//   curl -s URL | peer_gumbo

#include <gumbo.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main() {
  std::string page;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    page.append(buffer, n);
  }
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  // Depth-first, in document order, with the number of enclosing "div" elements.
  std::vector<std::pair<const GumboNode*, int>> stack{{output->root, 0}};
  while (!stack.empty()) {
    const auto [node, divs] = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
      continue;
    }
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_A && divs > 0) {
      if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
        std::fputs(href->value, stdout);
        std::fputc('\n', stdout);
      }
    }
    const int inside = divs + (element.tag == GUMBO_TAG_DIV ? 1 : 0);
    for (unsigned int i = element.children.length; i > 0; --i) {
      stack.emplace_back(static_cast<const GumboNode*>(element.children.data[i - 1]), inside);
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return 0;
}
